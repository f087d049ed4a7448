// The recording clock's ticks: once a second while recording the backend sends only the recording's
// status ("recording-status"); the bridge lays it over the last whole state the page saw.
import type { RecordingStatus, StateView } from "./types";

/**
 * The state `last` with the recording member of a clock tick, or null when the tick does not belong to
 * the recording `last` shows (none, or an earlier one: a tick sent just before a stop's whole state
 * must not bring the finished recording back).
 */
export function withRecording(last: StateView | null, recording: RecordingStatus): StateView | null {
  if (!last || !last.recording.active) return null;
  if (recording.active && recording.started_at_ms !== last.recording.started_at_ms) return null;
  return { ...last, recording };
}
