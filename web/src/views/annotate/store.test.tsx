// The annotator against a stubbed shell: loading the capture named by the address, the three ways
// out (save over, save as a copy, copy to the clipboard), cancelling, and the keys that reach them.
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Picture } from "./drawShape";
import type { EditStep, ToolId } from "./model";
import { FakeShell, sampleState } from "../../test-support/fakeShell";

/** Lets pending answers arrive, including the window script the bridge loads to close a window. */
async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  await vi.dynamicImportSettled();
  await vi.advanceTimersByTimeAsync(0);
}
const PNG = [137, 80, 78, 71, 13, 10, 26, 10];

interface Options {
  id?: string;
  answers?: Record<string, unknown>;
  /** "fail": the file cannot be read; "never": it is still loading. */
  picture?: "ok" | "fail" | "never";
  preview?: boolean;
  params?: Record<string, string>;
}

async function load({ id = "s1", answers = {}, picture = "ok", preview = false, params = {} }: Options = {}) {
  const shell = new FakeShell();
  shell.answer = async (cmd, args) => {
    const a = cmd in answers ? answers[cmd] : cmd === "get_state" ? sampleState() : cmd === "save_annotation" ? { id: args?.id } : null;
    if (a instanceof Error) throw a.message;
    if (typeof a === "function") return a();
    return a;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./Annotator");
  const keys = await import("./keys");
  const exported: EditStep[] = [];
  const urls: string[] = [];
  const pictureOf = (width: number, height: number): Picture => ({ source: {} as CanvasImageSource, width, height });
  const store = new mod.AnnotatorStore({
    loadPicture: (url) => {
      urls.push(url);
      if (picture === "fail") return Promise.reject(new Error("404"));
      if (picture === "never") return new Promise(() => {});
      return Promise.resolve(pictureOf(1440, 900));
    },
    placeholderPicture: pictureOf,
    exportPng: async (pic, step) => {
      if (!pic) throw new Error("nothing to export");
      exported.push(step);
      return new Uint8Array(PNG);
    },
    preview,
    params: new Map(Object.entries({ id, ...params })),
  });
  const stop = store.start();
  await settle();
  const sent = (name?: string) => shell.commandsSent().filter(([c]) => name == null || c === name);
  const events = (name: string) =>
    sent("track_event")
      .filter(([, a]) => a?.name === name)
      .map(([, a]) => a?.props);
  const closes = () => shell.sent.filter(([c]) => c === "plugin:window|close").length;
  const html = (mac = false) => renderToStaticMarkup(<view.AnnotatorFace state={store.getState()} store={store} mac={mac} />);
  const key = async (k: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}, typing = false) => {
    const cmd = keys.keyCommand({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }, typing, "linux");
    if (cmd) store.runKey(cmd);
    await settle();
    return cmd;
  };
  const draw = (tool: ToolId, x0: number, y0: number, x1: number, y1: number) => {
    store.chooseTool(tool, "click");
    store.pointerDown({ x: x0, y: y0 });
    store.pointerMove({ x: x1, y: y1 });
    store.pointerUp();
  };
  return { shell, mod, store, stop, sent, events, closes, html, key, draw, exported, urls };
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

describe("loading the screenshot named by the address", () => {
  it("reads the capture's file through the local-file address, fresh each time, at its own size", async () => {
    const { store, urls, html } = await load();
    expect(urls).toHaveLength(1);
    expect(urls[0]).toMatch(/^asset:\/\/localhost\/%2Fhome%2Fu%2FPictures%2FKlavora%2FShot\.png\?v=\d+$/);
    expect(store.getState().editor).toMatchObject({ width: 1440, height: 900 });
    expect(html()).toContain("<b>Shot.png</b><span>1440 × 900</span>");
  });

  it.each([
    ["a recording", { id: "v1" }, "Only screenshots can be annotated."],
    ["a capture no longer listed", { id: "gone" }, "That capture is not in the list any more."],
    ["no id at all", { id: "" }, "That capture is not in the list any more."],
    ["a file that cannot be read", { picture: "fail" }, "That screenshot could not be read from disk."],
    ["get_state failing", { answers: { get_state: new Error("the library is unreadable") } }, "the library is unreadable"],
  ] as Array<[string, Options, string]>)("%s shows its text and a Close button that closes the window", async (_what, options, text) => {
    const { store, html, closes } = await load(options);
    expect(store.getState().failure).toBe(text);
    expect(html()).toContain(`<p class="an-failure">${text}</p>`);
    expect(html()).toContain(">Close</button>");
    expect(html()).not.toContain("an-rail");
    store.close();
    await settle();
    expect(closes()).toBe(1);
  });

  it("shows the stage's loading text until the picture is there", async () => {
    const { html } = await load({ picture: "never" });
    expect(html()).toContain("Loading the screenshot…");
    expect(html()).toContain("<b>Shot.png</b>");
  });
});

describe("the three ways out", () => {
  it("Save sends the PNG over the capture, reports the edit and closes the window", async () => {
    const { store, sent, events, closes, draw, exported } = await load();
    draw("rect", 10, 10, 110, 60);
    draw("rect", 200, 200, 300, 260);
    draw("crop", 0, 0, 400, 300);
    await store.save(false);
    expect(sent("save_annotation")).toEqual([["save_annotation", { id: "s1", bytes: PNG, asCopy: false }]]);
    expect(exported.at(-1)?.shapes).toHaveLength(2);
    expect(events("app_annotation_saved")).toEqual([{ as_copy: false, shapes: 2, crop: true, rect: true }]);
    expect(closes()).toBe(1);
  });

  it("Save as copy (Ctrl+Shift+S) sends asCopy and closes", async () => {
    const { sent, events, closes, key, draw } = await load();
    draw("arrow", 10, 10, 110, 60);
    await key("S", { ctrlKey: true, shiftKey: true });
    expect(sent("save_annotation")).toEqual([["save_annotation", { id: "s1", bytes: PNG, asCopy: true }]]);
    expect(events("app_annotation_saved")).toEqual([{ as_copy: true, shapes: 1, crop: false, arrow: true }]);
    expect(closes()).toBe(1);
  });

  it("Copy (Ctrl+C) puts the PNG on the clipboard, says so for 2.6 s and keeps the window open", async () => {
    const { store, sent, events, closes, key, draw } = await load();
    draw("highlight", 10, 10, 110, 60);
    await key("c", { ctrlKey: true });
    expect(sent("copy_png_to_clipboard")).toEqual([["copy_png_to_clipboard", { bytes: PNG }]]);
    expect(events("app_annotation_copied")).toEqual([{ shapes: 1, crop: false, highlight: true }]);
    expect(store.getState().toast).toBe("Copied to the clipboard");
    expect(closes()).toBe(0);
    await vi.advanceTimersByTimeAsync(2_599);
    expect(store.getState().toast).toBe("Copied to the clipboard");
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().toast).toBeNull();
    // The editor stays usable, and a save afterwards still goes through.
    await store.save(false);
    expect(sent("save_annotation")).toHaveLength(1);
  });

  it.each([
    ["a backend refusal reads as the backend wrote it", "save", { save_annotation: new Error("only screenshots can be annotated") }, "only screenshots can be annotated"],
    ["the clipboard's refusal", "copy", { copy_png_to_clipboard: new Error("the clipboard refused the picture") }, "the clipboard refused the picture"],
    ["a command this build lacks", "save", { save_annotation: new Error("Command save_annotation not found") }, "That is not available in this version of Klavora yet."],
  ] as const)("%s: the toast shows it, the edit stays and the window stays open", async (_what, action, answers, toast) => {
    const { store, closes, draw, events } = await load({ answers });
    draw("rect", 10, 10, 110, 60);
    await (action === "save" ? store.save(false) : store.copy());
    expect(store.getState()).toMatchObject({ toast, busy: false });
    expect(store.step().shapes).toHaveLength(1);
    expect(closes()).toBe(0);
    expect(events("app_annotation_saved")).toEqual([]);
  });

  it("Copy before the picture has loaded fails with the page's own words", async () => {
    const { store, sent } = await load({ picture: "never" });
    await store.copy();
    expect(store.getState().toast).toBe("Error: nothing to export");
    expect(sent("copy_png_to_clipboard")).toEqual([]);
  });

  it("ignores a second save while the first is still under way", async () => {
    let finish: (v: unknown) => void = () => {};
    const { store, sent, html } = await load({ answers: { save_annotation: () => new Promise((r) => (finish = r)) } });
    const first = store.save(false);
    await settle();
    expect(store.getState().busy).toBe(true);
    expect(html()).toMatch(/<button type="button" class="wbtn primary" disabled="">Save/);
    await store.save(true);
    await store.copy();
    expect(sent("save_annotation")).toHaveLength(1);
    expect(sent("copy_png_to_clipboard")).toHaveLength(0);
    finish(null);
    await first;
    expect(store.getState().busy).toBe(false);
  });

  it("keeps a save asked for while a copy is under way and runs it, once, after the copy", async () => {
    let finish: (v: unknown) => void = () => {};
    const { store, sent, key, draw, closes, exported } = await load({
      answers: { copy_png_to_clipboard: () => new Promise((r) => (finish = r)) },
    });
    draw("rect", 10, 10, 110, 60);
    const copying = store.copy();
    await settle();
    expect(store.getState().busy).toBe(true);
    await key("s", { ctrlKey: true });
    const again = store.save(true);
    await settle();
    expect(sent("save_annotation")).toHaveLength(0);
    finish(null);
    await copying;
    await again;
    await vi.waitFor(() => expect(closes()).toBe(1));
    expect(sent("save_annotation")).toEqual([["save_annotation", { id: "s1", bytes: PNG, asCopy: false }]]);
    expect(exported.at(-1)?.shapes).toHaveLength(1);
  });

  it.each([
    ["Ctrl+S", { ctrlKey: true }, false],
    ["Ctrl+Shift+S", { ctrlKey: true, shiftKey: true }, true],
  ])("%s while a text is being typed saves the typed words with the picture", async (_k, mods, asCopy) => {
    const { store, sent, key, exported, events } = await load();
    store.chooseTool("text", "click");
    expect(store.pointerDown({ x: 40, y: 50 })).toBe(true);
    store.typeText("Ship it ");
    expect(await key("s", mods, true)).toEqual({ kind: "save", asCopy });
    expect(exported.at(-1)?.shapes).toEqual([expect.objectContaining({ kind: "text", text: "Ship it", x: 40, y: 50 })]);
    expect(sent("save_annotation")).toHaveLength(1);
    expect(events("app_annotation_saved")).toEqual([{ as_copy: asCopy, shapes: 1, crop: false, text: true }]);
  });
});

describe("cancelling", () => {
  it("closes at once when nothing was edited", async () => {
    const { events, closes, key } = await load();
    await key("Escape");
    expect(events("app_annotation_cancelled")).toEqual([{ edited: false }]);
    expect(closes()).toBe(1);
  });

  it("asks again for an edited picture: a second press within 3 s closes, after 3 s it warns again", async () => {
    const { store, events, closes, draw, html } = await load();
    draw("ellipse", 10, 10, 110, 60);
    store.cancel();
    expect(store.getState()).toMatchObject({ armed: true, toast: "Cancel again to discard these edits" });
    expect(html()).toContain(">Discard edits</button>");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(store.getState().armed).toBe(false);
    expect(html()).toContain(">Cancel</button>");
    store.cancel();
    expect(closes()).toBe(0);
    await vi.advanceTimersByTimeAsync(2_900);
    store.cancel();
    await settle();
    expect(events("app_annotation_cancelled")).toEqual([{ edited: true }]);
    expect(closes()).toBe(1);
  });

  it("Escape with a mark selected only clears the selection", async () => {
    const { store, closes, key, draw } = await load();
    draw("rect", 10, 10, 110, 60);
    await key("Escape");
    expect(store.getState().editor.selected).toBeNull();
    expect(store.getState().armed).toBe(false);
    expect(closes()).toBe(0);
  });
});

describe("tools, keys and the side panel", () => {
  it("reports how a tool was chosen, and undoes and redoes with Ctrl+Z and Ctrl+Shift+Z", async () => {
    const { store, events, key, draw } = await load();
    await key("r");
    store.chooseTool("blur", "click");
    expect(events("app_annotate_tool")).toEqual([
      { tool: "rect", via: "key" },
      { tool: "blur", via: "click" },
    ]);
    draw("rect", 10, 10, 110, 60);
    draw("line", 10, 10, 110, 60);
    await key("z", { ctrlKey: true });
    expect(store.step().shapes.map((s) => s.kind)).toEqual(["rect"]);
    await key("Z", { ctrlKey: true, shiftKey: true });
    expect(store.step().shapes.map((s) => s.kind)).toEqual(["rect", "line"]);
    await key("Delete");
    expect(store.step().shapes.map((s) => s.kind)).toEqual(["rect"]);
  });

  it.each([
    [false, ["Undo (Ctrl+Z)", "Redo (Ctrl+Shift+Z)", "<kbd>Ctrl+S</kbd>", "<kbd>Ctrl+Shift+S</kbd>", "<kbd>Ctrl+C</kbd>"]],
    [true, ["Undo (⌘Z)", "Redo (⇧⌘Z)", "<kbd>⌘S</kbd>", "<kbd>⇧⌘S</kbd>", "<kbd>⌘C</kbd>"]],
  ])("shows the platform's key hints (macOS: %s)", async (mac, hints) => {
    const { html } = await load();
    for (const hint of hints) expect(html(mac)).toContain(hint);
    expect(html(mac)).toContain('title="Move (V)"');
  });

  it("counts the marks and shows the crop's size", async () => {
    const { html, draw } = await load();
    draw("rect", 10, 10, 110, 60);
    expect(html()).toContain("1 object<");
    draw("crop", 100.4, 50, 200.9, 100);
    draw("line", 10, 10, 110, 60);
    expect(html()).toContain("2 objects<");
    expect(html()).toContain("1440 × 900 · cropped to 101 × 50");
  });
});

describe("the browser preview", () => {
  it("paints a stand-in of the capture's size with the sample edit, and only reports the PNG's size", async () => {
    const { store, sent, html } = await load({ preview: true, params: { demo: "", crop: "", export: "" } });
    expect(store.getState().picture).toMatchObject({ width: 1440, height: 900 });
    expect(store.step().crop).not.toBeNull();
    expect(new Set(store.step().shapes.map((s) => s.kind))).toEqual(new Set(["rect", "ellipse", "line", "arrow", "text", "blur", "highlight"]));
    await vi.advanceTimersByTimeAsync(250);
    expect(html()).toContain('exported 8 bytes <span id="exported">8</span>');
    for (const [act, toast] of [
      [() => store.save(false), "Save: 8 bytes ready"],
      [() => store.save(true), "Copy: 8 bytes ready"],
      [() => store.copy(), "Clipboard: 8 bytes ready"],
    ] as const) {
      await act();
      expect(store.getState().toast).toBe(toast);
    }
    expect(sent().filter(([c]) => c !== "get_state")).toEqual([]);
  });
});
