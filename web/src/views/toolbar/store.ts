// The recording toolbar's state: the last snapshot and when it arrived, the clock that redraws the
// time when its shown second changes (not at all while paused), the command in flight and the toast.
// The toolbar never reads the state after a command: the backend's "state" broadcast brings the change.
import {
  getState,
  onState,
  pauseRecording,
  restartRecording,
  resumeRecording,
  setRecordOption,
  stopRecording,
  type StateView,
  type Unsubscribe,
} from "../../bridge";
import { failureText } from "../../shell/failure";
import { ViewStore } from "../../shell/store";
import { formatClock, shownMs } from "./clock";

export const TOAST_MS = 2400;

export type ToolbarAction = "pause" | "resume" | "stop" | "restart" | "microphone" | "system_audio";

export interface ToolbarState {
  snapshot: StateView | null;
  /** The local clock (ms) when the snapshot arrived. */
  receivedAt: number;
  /** The local clock (ms), refreshed when the shown time reaches its next second. */
  now: number;
  busy: boolean;
  toast: string | null;
}

export class ToolbarStore extends ViewStore<ToolbarState> {
  private readonly toastTimers = new Set<ReturnType<typeof setTimeout>>();
  private tick: ReturnType<typeof setTimeout> | null = null;
  private ticking = false;

  constructor(private readonly clock: () => number = () => Date.now()) {
    const now = clock();
    super({ snapshot: null, receivedAt: now, now, busy: false, toast: null });
  }

  /** Reads the snapshot, listens for new ones and runs the clock; the returned function stops all three. */
  start = (): (() => void) => {
    let stopped = false;
    let unlisten: Unsubscribe | null = null;
    getState().then(
      (snapshot) => {
        if (!stopped) this.receive(snapshot);
      },
      (err: unknown) => console.error("reading the state failed:", err),
    );
    onState((snapshot) => {
      if (!stopped) this.receive(snapshot);
    }).then(
      (un) => (stopped ? un() : (unlisten = un)),
      (err: unknown) => console.error("listening for state failed:", err),
    );
    this.ticking = true;
    this.scheduleTick();
    return () => {
      stopped = true;
      this.ticking = false;
      this.scheduleTick();
      unlisten?.();
      for (const t of this.toastTimers) clearTimeout(t);
      this.toastTimers.clear();
    };
  };

  /**
   * A snapshot from `get_state` or a "state" event replaces the old one. The recording clock's tick
   * that leaves the shown time as drawn only moves the clock's base: the page is not drawn again for it.
   */
  receive(snapshot: StateView): void {
    const now = this.clock();
    if (this.sameDrawing(snapshot, now)) {
      // Listeners are not told: what they would draw is what they drew.
      this.state = { ...this.state, snapshot, receivedAt: now, now };
    } else {
      this.set({ snapshot, receivedAt: now, now });
    }
    this.scheduleTick();
  }

  /** Whether `next`, arriving at `now`, differs from the drawn snapshot only in a recorded time that shows the same. */
  private sameDrawing(next: StateView, now: number): boolean {
    const { snapshot, receivedAt } = this.state;
    if (snapshot == null || !snapshot.recording.active || !next.recording.active) return false;
    const keys = Object.keys(next) as (keyof StateView)[];
    if (keys.length !== Object.keys(snapshot).length) return false;
    if (keys.some((k) => k !== "recording" && next[k] !== snapshot[k])) return false;
    const was = snapshot.recording;
    const is = next.recording;
    if (is.paused !== was.paused || is.started_at_ms !== was.started_at_ms) return false;
    return formatClock(shownMs(was, receivedAt, this.state.now)) === formatClock(shownMs(is, now, now));
  }

  /**
   * Sets the one clock timer for the moment the shown time next reaches a whole second: the page is
   * drawn again once a second, not between (a timer that fires a little early sets another for the rest).
   * No timer while paused, without a recording or once stopped.
   */
  private scheduleTick(): void {
    if (this.tick != null) clearTimeout(this.tick);
    this.tick = null;
    const recording = this.state.snapshot?.recording;
    if (!this.ticking || !recording?.active || recording.paused) return;
    const shown = shownMs(recording, this.state.receivedAt, this.state.now);
    this.tick = setTimeout(
      () => {
        this.tick = null;
        this.set({ now: this.clock() });
        this.scheduleTick();
      },
      1000 - (shown % 1000),
    );
  }

  /** A button: every button is disabled until the command ends; a failure's text is the toast. */
  press(action: ToolbarAction): void {
    if (this.state.busy) return;
    this.set({ busy: true });
    this.send(action).then(
      () => this.set({ busy: false }),
      (err: unknown) => {
        this.set({ busy: false });
        this.showToast(failureText(err));
      },
    );
  }

  private send(action: ToolbarAction): Promise<unknown> {
    switch (action) {
      case "pause":
        return pauseRecording();
      case "resume":
        return resumeRecording();
      case "stop":
        return stopRecording();
      case "restart":
        return restartRecording();
      case "microphone":
      case "system_audio": {
        // The opposite of what the snapshot says, however often the button was pressed since.
        const options = this.state.snapshot?.options;
        return setRecordOption(action, !(options?.[action] === true));
      }
    }
  }

  private showToast(text: string): void {
    this.set({ toast: text });
    const timer = setTimeout(() => {
      this.toastTimers.delete(timer);
      this.set({ toast: null });
    }, TOAST_MS);
    this.toastTimers.add(timer);
  }
}
