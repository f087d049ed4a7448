// The "toolbar" window's view while a recording runs: a dark pill with the recording clock, pause or
// resume, stop, restart and the two sound options. The pill is the handle by which the window is
// dragged; its buttons keep their presses.
import { useEffect, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { startWindowDrag } from "../../bridge";
import { MicIcon, PauseIcon, PlayIcon, RestartIcon, SpeakerIcon, StopIcon } from "../../shell/icons";
import type { ViewProps } from "../../shell/view";
import { formatClock, shownMs } from "./clock";
import { ToolbarStore, type ToolbarAction, type ToolbarState } from "./store";
import "./toolbar.css";

export function RecordToolbar(_props: ViewProps) {
  const [store] = useState(() => new ToolbarStore());
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.start(), [store]);
  return <ToolbarView state={state} onPress={(a) => store.press(a)} onDrag={dragWindow} />;
}

/** A primary-button press on the pill itself (not on one of its buttons) moves the window. */
function dragWindow(e: ReactPointerEvent<HTMLDivElement>): void {
  if (e.button !== 0) return;
  if ((e.target as Element | null)?.closest?.("button")) return;
  e.preventDefault();
  startWindowDrag().catch((err: unknown) => console.error("moving the toolbar failed:", err));
}

export interface ToolbarViewProps {
  state: ToolbarState;
  onPress?: (action: ToolbarAction) => void;
  onDrag?: (e: ReactPointerEvent<HTMLDivElement>) => void;
}

/** The recording dot is dimmed in the odd seconds of the shown time, and not at all while paused. */
export function dotDimmed(shown: number, paused: boolean): boolean {
  return !paused && Math.floor(Math.max(0, shown) / 1000) % 2 === 1;
}

/** The drawing, from the state alone. Without a running recording nothing is shown. */
export function ToolbarView({ state, onPress, onDrag }: ToolbarViewProps) {
  const { snapshot, busy, toast } = state;
  const recording = snapshot?.recording;
  if (snapshot == null || !recording?.active) return <div className="tbar" data-route="toolbar" />;
  const paused = recording.paused;
  const shown = shownMs(recording, state.receivedAt, state.now);
  const mic = snapshot.options?.microphone === true;
  const audio = snapshot.options?.system_audio === true;
  const press = (a: ToolbarAction) => () => onPress?.(a);
  return (
    <div className="tbar" data-route="toolbar">
      {toast != null ? <div className="tb-toast">{toast}</div> : null}
      <div className={paused ? "pill paused" : "pill"} onPointerDown={onDrag}>
        <span className={dotDimmed(shown, paused) ? "recdot recdot-dim" : "recdot"} />
        <span className="t">{formatClock(shown)}</span>
        <span className="tb-sep" />
        {paused ? (
          <button type="button" className="tbtn" title="Resume" disabled={busy} onClick={press("resume")}>
            <PlayIcon />
            Resume
          </button>
        ) : (
          <button type="button" className="tbtn" title="Pause" disabled={busy} onClick={press("pause")}>
            <PauseIcon />
            Pause
          </button>
        )}
        <button type="button" className="tbtn stop" title="Stop and save" disabled={busy} onClick={press("stop")}>
          <StopIcon />
          Stop
        </button>
        <button
          type="button"
          className="tbtn"
          title="Throw this take away and start again"
          disabled={busy}
          onClick={press("restart")}
        >
          <RestartIcon />
          Restart
        </button>
        <span className="tb-sep" />
        <button
          type="button"
          className={mic ? "tbtn opt on" : "tbtn opt"}
          title="Microphone (applies from the next segment)"
          aria-pressed={mic}
          disabled={busy}
          onClick={press("microphone")}
        >
          <MicIcon />
          mic
        </button>
        <button
          type="button"
          className={audio ? "tbtn opt on" : "tbtn opt"}
          title="System audio (applies from the next segment)"
          aria-pressed={audio}
          disabled={busy}
          onClick={press("system_audio")}
        >
          <SpeakerIcon />
          audio
        </button>
      </div>
    </div>
  );
}
