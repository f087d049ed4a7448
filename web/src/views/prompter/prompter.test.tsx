import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PrompterDoc, StateView } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import type { FrameClock, Scroller } from "./store";

const settle = () => vi.advanceTimersByTimeAsync(0);

const doc = (patch: Partial<PrompterDoc> = {}): PrompterDoc => ({
  script: "Hello there.\nSecond line.",
  speed: 4,
  size: 34,
  autoplay: true,
  ...patch,
});

const recording = (active: boolean, paused = false): StateView =>
  sampleState({ recording: { active, paused, elapsed_ms: 0, started_at_ms: active ? 1 : null } });

/** Animation frames driven by hand: `run(ms, every)` plays frames `every` ms apart for `ms` ms. */
class ManualFrames implements FrameClock {
  time = 1000;
  private next = 1;
  private waiting = new Map<number, (now: number) => void>();
  request(cb: (now: number) => void): number {
    const id = this.next++;
    this.waiting.set(id, cb);
    return id;
  }
  cancel(id: number): void {
    this.waiting.delete(id);
  }
  now(): number {
    return this.time;
  }
  get pending(): number {
    return this.waiting.size;
  }
  run(ms: number, every = 16): void {
    const end = this.time + ms;
    while (this.time < end) {
      this.time = Math.min(end, this.time + every);
      const due = [...this.waiting.values()];
      this.waiting.clear();
      for (const cb of due) cb(this.time);
    }
  }
}

/** A reading area `scrollHeight` tall showing `clientHeight` of it. */
function area(scrollHeight = 100_000, clientHeight = 200): Scroller & { steps: ScrollToOptions[] } {
  const steps: ScrollToOptions[] = [];
  return {
    scrollTop: 0,
    clientHeight,
    scrollHeight,
    steps,
    scrollBy(o) {
      steps.push(o);
    },
    scrollTo(o) {
      steps.push(o);
    },
  };
}

async function load(answers: Record<string, unknown> = {}) {
  const shell = new FakeShell();
  shell.answer = async (cmd) => {
    const a = cmd in answers ? answers[cmd] : cmd === "get_prompter" ? doc() : cmd === "get_state" ? recording(false) : null;
    if (a instanceof Error) throw a.message;
    return a;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./PrompterView");
  const model = await import("./model");
  const frames = new ManualFrames();
  const store = new mod.PrompterStore(frames);
  const stop = store.start();
  await settle();
  const sent = (name?: string) => shell.commandsSent().filter(([c]) => name == null || c === name);
  const saves = () => sent("save_prompter").map(([, a]) => a);
  const plays = () =>
    sent("track_event")
      .map(([, a]) => a)
      .filter((a) => a?.name === "app_prompter_play")
      .map((a) => a?.props);
  const html = (mac = false) => renderToStaticMarkup(<view.PrompterFace state={store.getState()} store={store} mac={mac} />);
  return { shell, mod, view, model, frames, store, stop, sent, saves, plays, html };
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

describe("reading speed", () => {
  it.each([
    [4, 34, 46],
    [1, 16, 8.94],
    [10, 96, 282.35],
    [10, 16, 47.06],
  ])("speed %i at size %i scrolls %f px/s", async (speed, size, rate) => {
    const { model } = await load();
    expect(model.scrollRate(speed, size)).toBeCloseTo(rate, 2);
  });

  it("10 s of playing at speed 4 and size 34 scroll 460 px, whatever the frame rate", async () => {
    for (const every of [16, 7, 33]) {
      const { store, frames } = await load();
      const el = area();
      store.attachScroller(el);
      store.toggle("button");
      frames.run(10_000, every);
      expect(el.scrollTop).toBe(460);
    }
  });

  it("a stalled page moves at most 0.1 s worth at once, and a speed change counts from the next frame", async () => {
    const { store, frames } = await load();
    const el = area();
    store.attachScroller(el);
    store.toggle("key");
    frames.run(2000, 2000); // one frame after 2 s: only 0.1 s counts
    expect(el.scrollTop).toBe(4); // 46 × 0.1 = 4.6: four whole pixels, 0.6 carried
    store.speedBy(6); // speed 10: 100 px/s
    frames.run(1000, 10);
    expect(el.scrollTop).toBe(104);
  });

  it("stops by itself at the end of the script; Play again from there stops at the next frame", async () => {
    const { store, frames } = await load();
    const el = area(400, 200);
    store.attachScroller(el);
    store.toggle("button");
    frames.run(10_000);
    expect(store.getState().playing).toBe(false);
    expect(el.scrollTop).toBeGreaterThanOrEqual(199);
    expect(frames.pending).toBe(0);
    const at = el.scrollTop;
    store.toggle("button");
    expect(store.getState().playing).toBe(true);
    frames.run(16);
    expect(store.getState().playing).toBe(false);
    expect(el.scrollTop - at).toBeLessThanOrEqual(1);
  });

  it("scrolls only in read mode with a reading area; edit mode stops it", async () => {
    const { store, frames } = await load();
    store.toggle("button");
    frames.run(1000);
    expect(frames.pending).toBe(0); // no reading area yet: nothing runs
    const el = area();
    store.attachScroller(el);
    frames.run(1000);
    expect(el.scrollTop).toBe(46);
    store.showScript();
    expect(store.getState()).toMatchObject({ mode: "edit", playing: false });
    frames.run(1000);
    expect(el.scrollTop).toBe(46);
  });
});

describe("saving", () => {
  it("five letters typed 100 ms apart are saved once, 400 ms after the last, with null for the rest", async () => {
    const { store, sent } = await load({ get_prompter: doc({ script: "" }) });
    let script = "";
    for (const letter of "Hello") {
      script += letter;
      store.editScript(script);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(sent("save_prompter")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(299);
    expect(sent("save_prompter")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent("save_prompter")).toEqual([["save_prompter", { script: "Hello", speed: null, size: null, autoplay: null }]]);
    expect(store.getState().doc?.script).toBe("Hello");
  });

  it("speed, size and autoplay save at once, taking a pending script edit along; bounds hold", async () => {
    const { store, saves } = await load({ get_prompter: doc({ speed: 10, size: 94 }) });
    store.editScript("New text");
    store.speedBy(1); // "+" at 10 keeps 10 and still saves
    expect(saves()).toEqual([{ script: "New text", speed: 10, size: null, autoplay: null }]);
    store.sizeBy(2);
    store.sizeBy(2);
    store.setAutoplay(false);
    expect(saves().slice(1)).toEqual([
      { script: null, speed: null, size: 96, autoplay: null },
      { script: null, speed: null, size: 96, autoplay: null },
      { script: null, speed: null, size: null, autoplay: false },
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toHaveLength(4); // the timer went with the first flush
  });

  it("the page going away and the Read switch flush a pending edit; a failed save is logged and kept on screen", async () => {
    const { store, saves } = await load({ get_prompter: doc({ script: "" }), save_prompter: new Error("disk full") });
    store.editScript("Draft");
    store.flush(); // what "pagehide" does
    await settle();
    expect(saves()).toEqual([{ script: "Draft", speed: null, size: null, autoplay: null }]);
    expect(console.error).toHaveBeenCalledWith("save_prompter failed:", "disk full");
    expect(store.getState().doc?.script).toBe("Draft");
    store.editScript("Draft 2");
    store.showRead();
    expect(saves()).toHaveLength(2);
    expect(store.getState().mode).toBe("read");
    store.flush();
    expect(saves()).toHaveLength(2); // nothing pending, nothing sent
  });
});

describe("modes and keys", () => {
  it("opens in read mode with a script, in edit mode without; a failed load leaves the view empty", async () => {
    expect((await load()).store.getState().mode).toBe("read");
    const blank = await load({ get_prompter: doc({ script: "  \n " }) });
    expect(blank.store.getState().mode).toBe("edit");
    expect(blank.html()).toContain('placeholder="Paste or type your script here"');
    const failed = await load({ get_prompter: new Error("boom") });
    expect(failed.store.getState().doc).toBeNull();
    expect(failed.html()).toBe(
      '<div class="pr" data-route="prompter"><div class="pr-head"><div class="pr-seg" role="tablist">' +
        '<button type="button" role="tab" aria-selected="true" class="on">Script</button>' +
        '<button type="button" role="tab" aria-selected="false" class="">Read</button></div><div class="pr-fill"></div></div></div>',
    );
    failed.store.toggle("key");
    failed.store.speedBy(1);
    expect(failed.sent("save_prompter")).toHaveLength(0);
  });

  it("a toggle key in edit mode with a script switches to read and plays; with a blank script nothing happens", async () => {
    const { shell, store, plays } = await load();
    store.showScript();
    shell.emit("prompter-key", "toggle");
    expect(store.getState()).toMatchObject({ mode: "read", playing: true });
    expect(plays()).toEqual([{ on: true, via: "key" }]);

    const blank = await load({ get_prompter: doc({ script: " " }) });
    blank.shell.emit("prompter-key", "toggle");
    expect(blank.store.getState()).toMatchObject({ mode: "edit", playing: false });
    expect(blank.plays()).toEqual([]);
  });

  it("backend keys: speed in either mode, steps of two lines only in read mode", async () => {
    const { shell, store, saves } = await load({ get_prompter: doc({ size: 40 }) });
    const el = area();
    store.attachScroller(el);
    shell.emit("prompter-key", "forward");
    shell.emit("prompter-key", "back");
    expect(el.steps).toEqual([
      { top: 116, behavior: "smooth" },
      { top: -116, behavior: "smooth" },
    ]);
    shell.emit("prompter-key", "faster");
    store.showScript();
    shell.emit("prompter-key", "slower");
    shell.emit("prompter-key", "forward");
    expect(el.steps).toHaveLength(2);
    expect(saves().map((s) => s?.speed)).toEqual([5, 4]);
  });

  it("window keys act only in read mode and without Control, Alt or Command", async () => {
    const { store, plays, saves } = await load();
    const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
      store.keyDown({ key: k, metaKey: false, ctrlKey: false, altKey: false, ...mods });
    expect(key(" ", { ctrlKey: true })).toBe(false);
    expect(key("ArrowRight", { altKey: true })).toBe(false);
    expect(key("a")).toBe(false);
    expect(key(" ")).toBe(true);
    expect(key("ArrowRight")).toBe(true);
    expect(plays()).toEqual([{ on: true, via: "key" }]);
    expect(saves().map((s) => s?.speed)).toEqual([5]);
    store.showScript();
    expect(key(" ")).toBe(false);
    expect(key("ArrowLeft")).toBe(false);
  });

  it("the play button is disabled for a blank script and titled with the platform's keys", async () => {
    const { store, html } = await load();
    expect(html()).toContain('title="Play (Ctrl+Alt+Shift+Space)"');
    expect(html(true)).toContain('title="Play (⌃⌥⇧Space)"');
    expect(html(true)).toContain('class="pr mac"');
    store.toggle("button");
    expect(html()).toContain('title="Pause (Ctrl+Alt+Shift+Space)"');
    expect(html()).toContain('<div class="pr-text" style="font-size:34px">Hello there.\nSecond line.</div>');
    const blank = await load({ get_prompter: doc({ script: "" }) });
    blank.store.showRead();
    expect(blank.html()).toContain('<div class="pr-empty"><p>Your script will scroll here.</p>');
    expect(blank.html()).toContain('class="pr-play" title="Play (Ctrl+Alt+Shift+Space)" disabled=""');
  });
});

describe("following the recording", () => {
  it("starts with a recording (autoplay, no analytics), pauses and resumes with it, stops at its end", async () => {
    const { shell, store, plays } = await load();
    shell.emit("state", recording(true));
    expect(store.getState().playing).toBe(true);
    shell.emit("state", recording(true, true));
    expect(store.getState().playing).toBe(false);
    shell.emit("state", recording(true, false));
    expect(store.getState().playing).toBe(true);
    shell.emit("state", recording(false));
    expect(store.getState().playing).toBe(false);
    expect(plays()).toEqual([]);
  });

  it("pausing while already stopped and resuming leaves it stopped", async () => {
    const { shell, store } = await load();
    shell.emit("state", recording(true));
    store.toggle("button"); // the user stops it
    shell.emit("state", recording(true, true));
    shell.emit("state", recording(true, false));
    expect(store.getState().playing).toBe(false);
  });

  it("without autoplay a start does nothing; the first snapshot only records the state", async () => {
    const off = await load({ get_prompter: doc({ autoplay: false }) });
    off.shell.emit("state", recording(true));
    expect(off.store.getState().playing).toBe(false);

    // Opened during a recording: the first snapshot (from get_state) says active; nothing starts.
    const during = await load({ get_state: recording(true) });
    expect(during.store.getState().playing).toBe(false);
    during.shell.emit("state", recording(true));
    expect(during.store.getState().playing).toBe(false);

    // get_state failing: the next snapshot is the first one.
    const failing = await load({ get_state: new Error("nope") });
    failing.shell.emit("state", recording(true));
    expect(failing.store.getState().playing).toBe(false);
    failing.shell.emit("state", recording(false));
    failing.shell.emit("state", recording(true));
    expect(failing.store.getState().playing).toBe(true);
  });

  it("stops listening when the view ends, flushing what is pending", async () => {
    const { shell, store, stop, saves } = await load();
    store.editScript("Last words");
    stop();
    expect(saves()).toEqual([{ script: "Last words", speed: null, size: null, autoplay: null }]);
    shell.emit("state", recording(true));
    shell.emit("prompter-key", "faster");
    expect(store.getState().playing).toBe(false);
    expect(saves()).toHaveLength(1);
  });
});
