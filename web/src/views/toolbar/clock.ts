// The recording clock: the time recorded so far as the toolbar shows it, "mm:ss" with minutes that
// never wrap into hours.
import type { RecordingStatus } from "../../bridge";

/** "01:25" for 85 s; 7,627 s reads "127:07". */
export function formatClock(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  const m = Math.floor(s / 60);
  const sec = s % 60;
  return `${m < 10 ? "0" : ""}${m}:${sec < 10 ? "0" : ""}${sec}`;
}

/**
 * The time to show: what the snapshot says was recorded when it arrived, plus the time since then
 * unless the recording is paused.
 */
export function shownMs(recording: Pick<RecordingStatus, "elapsed_ms" | "paused">, receivedAt: number, now: number): number {
  return recording.elapsed_ms + (recording.paused ? 0 : Math.max(0, now - receivedAt));
}
