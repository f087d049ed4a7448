// The popover at rest: its page lives hidden from launch to quit, so nothing in it may run while it is
// hidden, and while it is shown the clock's ticks must reach only the labels that read the time.
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptureItem } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";

const T0 = 1_800_000_000_000;

/** A page whose visibility the test switches, as the web view does when the window is hidden or shown. */
class FakeDocument {
  visibilityState: "visible" | "hidden";
  private readonly listeners = new Set<() => void>();
  constructor(shown: boolean) {
    this.visibilityState = shown ? "visible" : "hidden";
  }
  addEventListener(type: string, fn: () => void) {
    if (type === "visibilitychange") this.listeners.add(fn);
  }
  removeEventListener(type: string, fn: () => void) {
    if (type === "visibilitychange") this.listeners.delete(fn);
  }
  show(shown: boolean) {
    this.visibilityState = shown ? "visible" : "hidden";
    for (const fn of [...this.listeners]) fn();
  }
}

async function load({ shown }: { shown: boolean }) {
  const shell = new FakeShell();
  shell.answer = async (cmd) => (cmd === "get_state" ? sampleState() : null);
  const doc = new FakeDocument(shown);
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.stubGlobal("document", doc);
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./TrayPopover");
  const store = new mod.PopoverStore();
  let redraws = 0;
  store.subscribe(() => redraws++);
  return { shell, doc, store, view, redraws: () => redraws };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("a hidden popover", () => {
  it("does no work for a minute: no redraw and no clock, and the clock starts when it is shown", async () => {
    const { doc, store, redraws } = await load({ shown: false });
    const stop = store.start();
    await settle();
    const label = vi.fn();
    const unsubscribe = store.clock.subscribe(label);
    const atRest = redraws();

    await vi.advanceTimersByTimeAsync(60_000);
    expect(redraws()).toBe(atRest);
    expect(label).not.toHaveBeenCalled();
    expect(store.clock.ticking).toBe(false);

    // Shown: the labels are set at once, then once a second; the panel itself is not redrawn by the ticks.
    doc.show(true);
    expect(label).toHaveBeenCalledTimes(1);
    expect(store.clock.now()).toBe(T0 + 60_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(label).toHaveBeenCalledTimes(4);
    expect(redraws()).toBe(atRest);

    // Hidden again: quiet again.
    doc.show(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(label).toHaveBeenCalledTimes(4);

    // Shown with nothing that reads the time: no clock either.
    unsubscribe();
    doc.show(true);
    expect(store.clock.ticking).toBe(false);
    stop();
  });

  it("draws no thumbnails until it has been on screen, then lets them load lazily", async () => {
    const withThumb = (patch: Partial<CaptureItem>) => ({ ...sampleState().items[1], thumb: "/t/s1.jpg", ...patch });
    const { doc, store, view } = await load({ shown: false });
    const state = { ...store.getState(), snapshot: sampleState({ items: [withThumb({})] }) };
    const draw = () => renderToStaticMarkup(<view.PopoverPanel state={state} actions={store} />);
    expect(draw()).not.toContain("<img");
    doc.show(true);
    expect(draw()).toMatch(/<img src="asset:\/\/localhost\/%2Ft%2Fs1.jpg" alt="" loading="lazy" decoding="async"/);
  });
});

describe("snapshots that change little", () => {
  it("a state equal to the one shown draws nothing, hidden or shown; a changed one draws once", async () => {
    const { shell, doc, store, redraws } = await load({ shown: false });
    const stop = store.start();
    await settle();
    const first = store.getState();
    const atRest = redraws();

    // The background refreshes (brands, shared captures, plan) send the same state again and again.
    shell.emit("state", sampleState());
    doc.show(true);
    shell.emit("state", sampleState());
    expect(redraws()).toBe(atRest);
    expect(store.getState()).toBe(first);

    const [v1, s1] = sampleState().items;
    shell.emit("state", sampleState({ items: [{ ...v1, file_name: "Renamed.mp4" }, s1] }));
    expect(redraws()).toBe(atRest + 1);
    expect(store.getState().snapshot!.items[1]).toBe(first.snapshot!.items[1]);
    stop();
  });

  it("keep the identity of every unchanged record, so unchanged rows are not drawn again", async () => {
    const { shell, store } = await load({ shown: true });
    const recording = { active: true, paused: false, elapsed_ms: 1_000, started_at_ms: T0 };
    shell.answer = async (cmd) => (cmd === "get_state" ? sampleState({ recording }) : null);
    const stop = store.start();
    await settle();
    const first = store.getState().snapshot!;

    // The recording clock's tick: the same captures, brands and stages.
    shell.emit("recording-status", { ...recording, elapsed_ms: 2_000 });
    const ticked = store.getState().snapshot!;
    expect(ticked.recording.elapsed_ms).toBe(2_000);
    expect(ticked.items).toBe(first.items);
    expect(ticked.brands).toBe(first.brands);

    // A whole state with one capture renamed and a new one in front: only those two are new records.
    const [v1, s1] = sampleState().items;
    const added = { ...s1, id: "s2", created_at_ms: 3_000 };
    shell.emit("state", sampleState({ recording, items: [added, { ...v1, file_name: "Renamed.mp4" }, s1] }));
    const items = store.getState().snapshot!.items;
    expect(items[0]).not.toBe(first.items[0]);
    expect(items[1]).not.toBe(first.items[0]);
    expect(items[2]).toBe(first.items[1]);
    stop();
  });
});
