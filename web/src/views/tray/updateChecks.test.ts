import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateInfo } from "../../bridge/updates";
import { startUpdateChecks, UPDATE_RECHECK_MS } from "./updateChecks";

const T0 = 1_800_000_000_000;
const MIN = 60_000;
const HOUR = 60 * MIN;

/** A schedule with a counting check, a heartbeat to fire by hand, and focus events on a fake window. */
function schedule(answers: Array<UpdateInfo | null | Error>) {
  const found: Array<UpdateInfo | null> = [];
  let checks = 0;
  let heartbeat: () => void = () => {};
  const focus = new Set<() => void>();
  vi.stubGlobal("window", {
    addEventListener: (name: string, fn: () => void) => name === "focus" && focus.add(fn),
    removeEventListener: (_name: string, fn: () => void) => focus.delete(fn),
  });
  const stop = startUpdateChecks({
    check: async () => {
      const a = answers[Math.min(checks++, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a;
    },
    found: (info) => found.push(info),
    onHeartbeat: async (h) => {
      heartbeat = h;
      return () => {};
    },
    now: Date.now,
    firstDelayMs: 4_000,
  });
  return {
    found,
    checks: () => checks,
    beat: () => heartbeat(),
    focus: () => focus.forEach((fn) => fn()),
    stop,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the popover's automatic update checks", () => {
  it("checks 4 s after start and every 6 hours; a later check that finds nothing removes the row", async () => {
    const s = schedule([{ version: "0.6.0" }, null]);
    await vi.advanceTimersByTimeAsync(3_999);
    expect(s.checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.found).toEqual([{ version: "0.6.0" }]);
    await vi.advanceTimersByTimeAsync(UPDATE_RECHECK_MS);
    expect(s.found).toEqual([{ version: "0.6.0" }, null]);
    s.stop();
  });

  // The clock jumps without the timers running, as when the computer sleeps.
  it("a heartbeat checks only when the last check is over 6 hours old; showing the popover after 30 minutes", async () => {
    const s = schedule([new Error("offline"), { version: "0.6.0" }]);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(s.checks()).toBe(1);
    expect(s.found).toEqual([]); // a failure leaves the row as it was, but counts as a check
    const first = Date.now();
    vi.setSystemTime(first + 5 * HOUR);
    s.beat();
    expect(s.checks()).toBe(1);
    vi.setSystemTime(first + 7 * HOUR);
    s.beat();
    expect(s.checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.found).toEqual([{ version: "0.6.0" }]);
    vi.setSystemTime(first + 7 * HOUR + 20 * MIN);
    s.focus();
    expect(s.checks()).toBe(2);
    vi.setSystemTime(first + 7 * HOUR + 40 * MIN);
    s.focus();
    expect(s.checks()).toBe(3);
    s.stop();
    vi.setSystemTime(first + 20 * HOUR);
    s.focus();
    s.beat();
    await vi.advanceTimersByTimeAsync(7 * HOUR);
    expect(s.checks()).toBe(3);
  });
});
