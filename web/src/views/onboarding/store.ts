// The welcome window's state: the latest snapshot, and "Done", which ends onboarding for good (the
// backend saves the flag and closes the window).
import { finishOnboarding, getState, onState, type StateView, type Unsubscribe } from "../../bridge";
import { failureText } from "../../shell/failure";
import { ViewStore } from "../../shell/store";

export interface OnboardingState {
  snapshot: StateView | null;
  finishing: boolean;
  error: string | null;
}

export class OnboardingStore extends ViewStore<OnboardingState> {
  constructor() {
    super({ snapshot: null, finishing: false, error: null });
  }

  start = (): (() => void) => {
    let stop: Unsubscribe | null = null;
    let stopped = false;
    onState((snapshot) => this.set({ snapshot })).then(
      (un) => (stopped ? un() : (stop = un)),
      (err: unknown) => console.error("listening for state failed:", err),
    );
    getState().then(
      (snapshot) => {
        if (!stopped) this.set({ snapshot });
      },
      (err: unknown) => console.error("get_state failed:", err),
    );
    return () => {
      stopped = true;
      stop?.();
    };
  };

  done = (): void => {
    if (this.state.finishing) return;
    this.set({ finishing: true, error: null });
    finishOnboarding().then(
      () => this.set({ finishing: false }),
      (err: unknown) => this.set({ finishing: false, error: failureText(err) }),
    );
  };
}
