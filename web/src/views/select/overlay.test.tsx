import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import type { Preselect, SelectMode } from "./store";

type StoreModule = typeof import("./store");
type ViewModule = typeof import("./SelectOverlay");

const VIEW = { width: 1000, height: 600 };
const WINDOWS = [
  { id: 7, title: "Notes", app: "Editor", x: 50, y: 40, width: 300, height: 200 },
  { id: 8, title: " ", app: "", x: 600, y: 300, width: 200, height: 200 },
];

/** Loads the overlay's store against a stubbed shell; `answers` may hold functions (which may throw). */
async function load(
  route: { mode: SelectMode; preselect: Preselect },
  answers: Record<string, unknown | ((args?: Record<string, unknown>) => unknown)> = {},
) {
  const shell = new FakeShell();
  shell.answer = async (cmd, args) => {
    const defaults: Record<string, unknown> = { list_overlay_windows: WINDOWS, get_state: sampleState({ camera_on: true }) };
    const a = cmd in answers ? answers[cmd] : defaults[cmd] ?? null;
    return typeof a === "function" ? (a as (x?: Record<string, unknown>) => unknown)(args) : a;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod: StoreModule = await import("./store");
  const view: ViewModule = await import("./SelectOverlay");
  const store = new mod.SelectStore({ ...route, viewport: () => VIEW, pickKey: "Control" });
  const stop = store.start();
  await settle();
  const sent = (name?: string) => shell.commandsSent().filter(([c]) => name == null || c === name);
  const draw = (x0: number, y0: number, x1: number, y1: number) => {
    store.pointerDown({ x: x0, y: y0 });
    store.pointerMove({ x: x1, y: y1 });
    store.pointerUp();
  };
  return { shell, mod, view, store, stop, sent, draw };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const shot = { mode: "shot", preselect: "none" } as const;
const record = { mode: "record", preselect: "none" } as const;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("opening", () => {
  it("reads the windows in both modes and the snapshot only when recording", async () => {
    const s = await load(shot);
    expect(s.sent().map(([c]) => c)).toEqual(["list_overlay_windows"]);
    expect(s.store.getState().windows).toHaveLength(2);
    const r = await load(record);
    expect(r.sent().map(([c]) => c).sort()).toEqual(["get_state", "list_overlay_windows"]);
    expect(r.store.getState().cameraOn).toBe(true);
  });

  it("keeps working with no windows when the list fails", async () => {
    const s = await load({ mode: "shot", preselect: "window" }, { list_overlay_windows: () => Promise.reject("no list") });
    s.store.pointerDown({ x: 100, y: 100 });
    await vi.advanceTimersByTimeAsync(100);
    expect(s.sent("finish_selection")).toEqual([]);
    expect(s.store.getState().drag).toBeNull();
  });
});

describe("screenshots", () => {
  it("a 3 × 50 drag takes nothing and clears; a 4 × 4 drag takes one after the area is off screen", async () => {
    const s = await load(shot);
    s.draw(10, 10, 13, 60);
    expect(s.store.getState().selection).toBeNull();
    s.draw(10, 10, 14, 14);
    expect(s.store.getState().selection).toBeNull();
    await vi.advanceTimersByTimeAsync(59);
    expect(s.sent("finish_selection")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.sent("finish_selection")).toEqual([["finish_selection", { region: { x: 10, y: 10, width: 4, height: 4 }, label: null }]]);
  });

  it("select-full starts on the whole screen, a click keeps it, Enter sends the whole viewport", async () => {
    const s = await load({ mode: "shot", preselect: "full" });
    expect(s.store.getState()).toMatchObject({ selection: { x: 0, y: 0, ...VIEW }, full: true });
    s.draw(300, 300, 301, 301);
    expect(s.store.getState()).toMatchObject({ selection: { x: 0, y: 0, ...VIEW }, full: true });
    s.store.keyDown("Enter");
    s.store.keyDown("Enter");
    await vi.advanceTimersByTimeAsync(200);
    expect(s.sent("finish_selection")).toEqual([["finish_selection", { region: { x: 0, y: 0, ...VIEW }, label: null }]]);
  });

  it("picking a window with the key held takes it at once, labelled; a blank window has no label", async () => {
    const s = await load(shot);
    s.store.keyDown("Control");
    s.store.pointerMove({ x: 100, y: 100 });
    expect(s.store.getState().hovered?.id).toBe(7);
    s.store.pointerDown({ x: 100, y: 100 });
    await vi.advanceTimersByTimeAsync(60);
    expect(s.sent("finish_selection")).toEqual([
      ["finish_selection", { region: { x: 50, y: 40, width: 300, height: 200 }, label: "Editor - Notes" }],
    ]);
    const b = await load({ mode: "record", preselect: "window" });
    b.store.pointerDown({ x: 700, y: 400 });
    b.store.keyDown("Enter");
    await settle();
    expect(b.sent("finish_selection_record")).toEqual([
      ["finish_selection_record", { region: { x: 600, y: 300, width: 200, height: 200 }, label: null }],
    ]);
  });

  it("letting go of the key ends picking, but not when the window route asked for it", async () => {
    const s = await load(shot);
    s.store.keyDown("Control");
    s.store.keyUp("Control");
    expect(s.store.getState().picking).toBe(false);
    s.store.keyDown("Control");
    s.store.blur();
    expect(s.store.getState().picking).toBe(false);
    const w = await load({ mode: "shot", preselect: "window" });
    w.store.keyUp("Control");
    w.store.blur();
    expect(w.store.getState().picking).toBe(true);
  });

  it("a failed screenshot cancels the selection", async () => {
    const s = await load(shot, { finish_selection: () => Promise.reject("capture failed") });
    s.draw(10, 10, 100, 100);
    await vi.advanceTimersByTimeAsync(60);
    expect(s.sent().map(([c]) => c)).toEqual(["list_overlay_windows", "finish_selection", "cancel_selection"]);
  });
});

describe("recordings", () => {
  it("a click takes the whole screen and Enter records it with no region or label", async () => {
    const s = await load(record);
    s.draw(300, 300, 302, 300);
    expect(s.store.getState()).toMatchObject({ full: true, selection: { x: 0, y: 0, ...VIEW } });
    s.store.keyDown("Enter");
    await settle();
    expect(s.sent("finish_selection_record")).toEqual([["finish_selection_record", { region: null, label: null }]]);
  });

  it("Enter before a press's release is seen ends the press as the release would", async () => {
    // A click still held: the whole screen, not an area of no size.
    const a = await load(record);
    a.store.pointerDown({ x: 300, y: 300 });
    a.store.keyDown("Enter");
    await settle();
    expect(a.sent("finish_selection_record")).toEqual([["finish_selection_record", { region: null, label: null }]]);
    // A drag still held: the area as drawn.
    const b = await load(record);
    b.store.pointerDown({ x: 100, y: 100 });
    b.store.pointerMove({ x: 400, y: 300 });
    b.store.keyDown("Enter");
    await settle();
    expect(b.sent("finish_selection_record")).toEqual([
      ["finish_selection_record", { region: { x: 100, y: 100, width: 300, height: 200 }, label: null }],
    ]);
  });

  it("Enter with nothing selected takes the whole screen first", async () => {
    const s = await load(record);
    s.store.keyDown("Enter");
    expect(s.store.getState().full).toBe(true);
    expect(s.sent("finish_selection_record")).toEqual([]);
  });

  it("a drawn area stays for adjusting, moves inside the screen, and records as drawn", async () => {
    const s = await load(record);
    s.draw(100, 100, 400, 300);
    expect(s.sent("finish_selection_record")).toEqual([]);
    s.store.pointerDown({ x: 200, y: 200 });
    s.store.pointerMove({ x: 1000, y: 210 });
    s.store.pointerUp();
    expect(s.store.getState().selection).toEqual({ x: 700, y: 110, width: 300, height: 200 });
    s.store.pointerDown({ x: 700, y: 110 }, "nw");
    s.store.pointerMove({ x: 600, y: 10 });
    s.store.pointerUp();
    s.store.startRecording();
    s.store.startRecording();
    await settle();
    expect(s.sent("finish_selection_record")).toEqual([
      ["finish_selection_record", { region: { x: 600, y: 10, width: 400, height: 300 }, label: null }],
    ]);
  });

  it("pressing inside a whole-screen area draws anew instead of moving it", async () => {
    const s = await load(record);
    s.draw(0, 0, 1000, 600);
    s.store.pointerDown({ x: 500, y: 300 });
    expect(s.store.getState().drag?.kind).toBe("draw");
  });

  it("a refused start shows the text for 2.4 s and lets the user try again", async () => {
    let refuse = true;
    const s = await load(record, {
      finish_selection_record: () => (refuse ? Promise.reject("Recording is already running") : null),
    });
    s.draw(100, 100, 400, 300);
    s.store.startRecording();
    expect(s.store.getState().busy).toBe(true);
    await settle();
    expect(s.store.getState()).toMatchObject({ busy: false, finishing: false, toast: "Recording is already running" });
    await vi.advanceTimersByTimeAsync(2400);
    expect(s.store.getState().toast).toBeNull();
    refuse = false;
    s.store.startRecording();
    await settle();
    expect(s.sent("finish_selection_record")).toHaveLength(2);
  });

  it("the teleprompter button opens the teleprompter, and shows why when it cannot", async () => {
    let refuse = false;
    const s = await load(record, { open_prompter: () => (refuse ? Promise.reject("no primary monitor") : null) });
    s.draw(100, 100, 400, 300);
    const html = renderToStaticMarkup(
      <s.view.SelectView state={s.store.getState()} mode="record" preselect="none" view={VIEW} ratio={1} />,
    );
    expect(html).toContain('class="su-tg icon" title="Teleprompter" aria-label="Teleprompter"');
    s.store.openPrompter();
    await settle();
    expect(s.sent("open_prompter")).toEqual([["open_prompter", {}]]);
    expect(s.store.getState().toast).toBeNull();
    refuse = true;
    s.store.openPrompter();
    await settle();
    expect(s.store.getState().toast).toBe("no primary monitor");
    expect(s.sent("finish_selection_record")).toHaveLength(0);
  });

  it("Escape cancels once, and nothing is finished after it", async () => {
    const s = await load(record);
    s.draw(100, 100, 400, 300);
    s.store.keyDown("Escape");
    s.store.keyDown("Escape");
    s.store.keyDown("Enter");
    await vi.advanceTimersByTimeAsync(100);
    expect(s.sent().map(([c]) => c).filter((c) => c !== "get_state")).toEqual(["list_overlay_windows", "cancel_selection"]);
  });
});

describe("drawing", () => {
  it("shows the prompt with nothing selected when recording, then the area with the bar and Record", async () => {
    const s = await load(record);
    const draw = () =>
      renderToStaticMarkup(
        <s.view.SelectView state={s.store.getState()} mode="record" preselect="none" view={VIEW} ratio={2} />,
      );
    expect(draw()).toContain("Click to record the whole screen");
    expect(draw()).toContain("Hold Ctrl to pick a window, Esc to cancel");
    s.draw(100, 100, 400, 300);
    const html = draw();
    expect(html).toContain('class="selveil clear"');
    expect(html).toContain('class="selrect record"');
    expect(html).toContain("● Record");
    expect(html).not.toContain('class="dim"');
    expect(html).toContain("Drag or resize the area, hold Ctrl to pick a window, Enter to record, Esc to cancel");
  });

  it("shows the size in device pixels while drawing a screenshot area", async () => {
    const s = await load(shot);
    s.store.pointerDown({ x: 100, y: 100 });
    s.store.pointerMove({ x: 400, y: 250 });
    const html = renderToStaticMarkup(
      <s.view.SelectView state={s.store.getState()} mode="shot" preselect="none" view={VIEW} ratio={2} />,
    );
    expect(html).toContain("600 × 300");
    expect(html).not.toContain("● Record");
  });
});
