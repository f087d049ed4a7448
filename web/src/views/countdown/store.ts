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
  private stopWaiting: (() => void) | null = null;

  constructor() {
    super({ counter: 0, cancelled: false });
  }

  /**
   * Starts counting once the page is shown, at once when it is: the backend shows the window when its
   * page has drawn the first digit (the page is hidden until then), and each digit gets its whole step
   * on the screen. The returned function stops it (the view ends).
   */
  start = (): (() => void) => {
    this.stopTimer();
    const doc = typeof document === "undefined" ? undefined : document;
    if (doc == null || doc.visibilityState !== "hidden") {
      this.timer = setInterval(this.tick, STEP_MS);
      return this.stopTimer;
    }
    const onShown = () => {
      if (doc.visibilityState === "hidden") return;
      this.stopTimer();
      this.timer = setInterval(this.tick, STEP_MS);
    };
    doc.addEventListener("visibilitychange", onShown);
    this.stopWaiting = () => doc.removeEventListener("visibilitychange", onShown);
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
    this.stopWaiting?.();
    this.stopWaiting = null;
  };
}

/** The digit shown for a counter value: 3, 2, then 1 until the window goes. */
export function digitFor(counter: number): number {
  return DIGITS[Math.min(Math.max(counter, 0), DIGITS.length - 1)];
}
