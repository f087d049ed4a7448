// The countdown before a recording: 3, 2, 1, one digit per step, then the backend is told to start.
// Escape or a click gives up instead. The backend closes the window either way.
import { cancelCountdown, countdownDone } from "../../bridge";
import { ViewStore } from "../../shell/store";

export const DIGITS = [3, 2, 1] as const;
export const STEP_MS = 850;

export interface CountdownState {
  /** Steps counted since the view opened; the recording starts when it reaches the digit count. */
  counter: number;
  cancelled: boolean;
}

export class CountdownStore extends ViewStore<CountdownState> {
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor() {
    super({ counter: 0, cancelled: false });
  }

  /** Starts counting; the returned function stops it (the view ends). */
  start = (): (() => void) => {
    this.stopTimer();
    this.timer = setInterval(this.tick, STEP_MS);
    return this.stopTimer;
  };

  /** Escape or a click: give up the recording. Counting stops, so no start can follow the cancel. */
  cancel = (): void => {
    if (this.state.cancelled) return;
    this.stopTimer();
    this.set({ cancelled: true });
    cancelCountdown().catch((err: unknown) => console.error("cancel_countdown failed:", err));
  };

  keyDown = (key: string): void => {
    if (key === "Escape") this.cancel();
  };

  private tick = (): void => {
    const counter = this.state.counter + 1;
    this.set({ counter });
    if (counter >= DIGITS.length) {
      // The last digit stays on screen until the backend closes the window.
      this.stopTimer();
      countdownDone().catch((err: unknown) => console.error("countdown_done failed:", err));
    }
  };

  private stopTimer = (): void => {
    if (this.timer != null) clearInterval(this.timer);
    this.timer = null;
  };
}

/** The digit shown for a counter value: 3, 2, then 1 until the window goes. */
export function digitFor(counter: number): number {
  return DIGITS[Math.min(Math.max(counter, 0), DIGITS.length - 1)];
}
