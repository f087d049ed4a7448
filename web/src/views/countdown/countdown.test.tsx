import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test-support/fakeShell";

async function load(answer: FakeShell["answer"] = async () => null) {
  const shell = new FakeShell();
  shell.answer = answer;
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./CountdownView");
  const frame = await import("./RecordFrame");
  const store = new mod.CountdownStore();
  const sent = () => shell.commandsSent().map(([c]) => c);
  const digit = () => mod.digitFor(store.getState().counter);
  return { shell, mod, view, frame, store, sent, digit };
}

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

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("countdown", () => {
  it("shows 3, 2, 1 for 850 ms each and sends countdown_done once at 2,550 ms", async () => {
    const { store, sent, digit } = await load();
    const stop = store.start();
    const seen: Array<[number, number]> = [];
    for (const t of [0, 849, 850, 1699, 1700, 2549]) {
      await vi.advanceTimersByTimeAsync(t - (seen.at(-1)?.[0] ?? 0));
      seen.push([t, digit()]);
    }
    expect(seen).toEqual([[0, 3], [849, 3], [850, 2], [1699, 2], [1700, 1], [2549, 1]]);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual(["countdown_done"]);
    expect(digit()).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sent()).toEqual(["countdown_done"]);
    stop();
  });

  it("Escape at 1,000 ms cancels, and no countdown_done follows while the window closes", async () => {
    const { store, sent } = await load();
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(1000);
    store.keyDown("Enter");
    expect(sent()).toEqual([]);
    store.keyDown("Escape");
    expect(sent()).toEqual(["cancel_countdown"]);
    stop(); // the backend closes the window: the view ends
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent()).toEqual(["cancel_countdown"]);
  });

  it("a click cancels once, and counting stops even before the window goes", async () => {
    const { store, sent } = await load();
    store.start();
    await vi.advanceTimersByTimeAsync(300);
    store.cancel();
    store.cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent()).toEqual(["cancel_countdown"]);
  });

  it("a hidden page counts from when it is shown, each digit its whole step from then", async () => {
    const doc = new FakeDocument(false);
    vi.stubGlobal("document", doc);
    const { store, sent, digit } = await load();
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(digit()).toBe(3);
    expect(sent()).toEqual([]);
    doc.show(true);
    const seen: number[] = [];
    for (const step of [849, 1, 849, 1, 849]) {
      await vi.advanceTimersByTimeAsync(step);
      seen.push(digit());
    }
    expect(seen).toEqual([3, 2, 2, 1, 1]);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual(["countdown_done"]);
    stop();
  });

  it("a cancel while the page waits to be shown stops it from counting", async () => {
    const doc = new FakeDocument(false);
    vi.stubGlobal("document", doc);
    const { store, sent } = await load();
    store.start();
    store.cancel();
    doc.show(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent()).toEqual(["cancel_countdown"]);
  });

  it("a failing countdown_done is logged and the last digit stays", async () => {
    const { store, sent, digit } = await load(async (cmd) => {
      if (cmd === "countdown_done") throw "already recording";
      return null;
    });
    store.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(sent()).toEqual(["countdown_done"]);
    expect(digit()).toBe(1);
    expect(console.error).toHaveBeenCalledWith("countdown_done failed:", "already recording");
  });

  it("draws the digit on its stage, the cancel title and the Esc pill", async () => {
    const { view } = await load();
    const html = renderToStaticMarkup(<view.CountdownFace counter={1} />);
    expect(html).toContain('title="Click or press Esc to cancel"');
    expect(html).toMatch(/class="cd-stage">.*class="cd-ring".*class="cd-ring late".*class="cd-disc".*<div class="cd-digit">2<\/div>/);
    expect(html).toContain('<div class="cd-esc">Esc to cancel</div>');
    expect(renderToStaticMarkup(<view.CountdownFace counter={7} />)).toContain('<div class="cd-digit">1</div>');
  });

  it("the frame is one bare element", async () => {
    const { frame } = await load();
    expect(renderToStaticMarkup(<frame.RecordFrame name="frame" />)).toBe('<div class="recframe" data-route="frame"></div>');
  });
});
