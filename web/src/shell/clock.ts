// The page's clock for labels that read the time (a recording's running clock, "Retrying in …",
// link expiry). It ticks only while the page is shown and something listens, so a hidden window does
// no work at all; each label subscribes on its own (useClock) and redraws only when its own text
// changes, never the whole view.
import { createContext, useContext, useSyncExternalStore } from "react";

export interface Clock {
  /** The time the labels show, Unix ms. */
  now(): number;
  /** Calls `listener` at every tick; the returned function stops that. */
  subscribe(listener: () => void): () => void;
}

/** Whether the page is on screen (a page without a document, as in tests, counts as shown). */
export function pageShown(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

/** Calls `listener` when the page is shown or hidden; the returned function stops that. */
export function onPageShownChange(listener: () => void): () => void {
  if (typeof document === "undefined") return () => {};
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}

/** A clock that never ticks: what a view drawn once (tests, static markup) reads. */
export function fixedClock(read: () => number = Date.now): Clock {
  return { now: read, subscribe: () => () => {} };
}

export class PageClock implements Clock {
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private started = false;
  private stopWatching: (() => void) | null = null;
  private current: number;

  constructor(
    private readonly read: () => number,
    private readonly periodMs: number,
  ) {
    this.current = read();
  }

  now = (): number => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    this.update();
    return () => {
      this.listeners.delete(listener);
      this.update();
    };
  };

  /** Whether the clock is ticking now. */
  get ticking(): boolean {
    return this.timer != null;
  }

  /** Starts following the page's visibility; the returned function stops the clock for good. */
  start = (): (() => void) => {
    this.started = true;
    this.stopWatching = onPageShownChange(this.update);
    this.update();
    return () => {
      this.started = false;
      this.stopWatching?.();
      this.stopWatching = null;
      this.update();
    };
  };

  /** Sets the time at once (a new snapshot, the page coming into view) and tells the labels. */
  sync = (): void => {
    this.current = this.read();
    for (const listener of [...this.listeners]) listener();
  };

  private update = (): void => {
    const wanted = this.started && this.listeners.size > 0 && pageShown();
    if (wanted && this.timer == null) {
      // Shown again: the labels are set right at once, then follow the ticks.
      this.sync();
      this.timer = setInterval(this.sync, this.periodMs);
    } else if (!wanted && this.timer != null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  };
}

export const ClockContext = createContext<Clock>(fixedClock());

/**
 * A value worked out from the clock's time (a label's text, a number of days). The component redraws
 * only when that value changes; return plain values (text, numbers), not fresh objects.
 */
export function useClock<T>(compute: (now: number) => T): T {
  const clock = useContext(ClockContext);
  const read = () => compute(clock.now());
  return useSyncExternalStore(clock.subscribe, read, read);
}

/** Whether the page has been on screen at least once (a hidden page loads no pictures yet). */
let everShown = pageShown();
const shownListeners = new Set<() => void>();
onPageShownChange(() => {
  if (everShown || !pageShown()) return;
  everShown = true;
  for (const listener of [...shownListeners]) listener();
});

function subscribeShown(listener: () => void): () => void {
  shownListeners.add(listener);
  return () => shownListeners.delete(listener);
}

export function usePageShownOnce(): boolean {
  return useSyncExternalStore(subscribeShown, () => everShown, () => everShown);
}
