// The "state" listeners of the browser preview: without the shell, subscriptions to "state" join this
// set, and the preview harness calls each of them after every change it makes to its sample state.
import type { StateView } from "./types";

type StateHandler = (state: StateView) => void;

const listeners = new Set<StateHandler>();

/** Adds a handler; the returned function removes it again. */
export function addLocalStateListener(handler: StateHandler): () => void {
  // A wrapper per subscription, so the same handler subscribed twice is removed once per unsubscribe.
  const entry: StateHandler = (state) => handler(state);
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** Calls every current handler with `makeState()` (a fresh copy for each). */
export function notifyLocalStateListeners(makeState: () => StateView): void {
  for (const entry of [...listeners]) {
    try {
      entry(makeState());
    } catch (err) {
      console.error("a state listener failed:", err);
    }
  }
}
