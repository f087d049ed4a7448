import { describe, expect, it } from "vitest";
import {
  AspectLock,
  barPosition,
  clampRect,
  hintText,
  resizeRect,
  sizeLabel,
  spanRect,
  windowAt,
  windowCaption,
  windowLabel,
  type Handle,
  type Rect,
} from "./geometry";

const view = { width: 1000, height: 600 };
const box: Rect = { x: 100, y: 100, width: 200, height: 100 };
const at = (x: number, y: number) => ({ x, y });

describe("keeping an area on screen", () => {
  it.each([
    [{ x: -20, y: -5, width: 50, height: 40 }, { x: 0, y: 0, width: 50, height: 40 }],
    [{ x: 980, y: 590, width: 50, height: 40 }, { x: 950, y: 560, width: 50, height: 40 }],
    [{ x: 10, y: 10, width: 3, height: 2 }, { x: 10, y: 10, width: 8, height: 8 }],
    [{ x: 10, y: 10, width: 2000, height: 900 }, { x: 0, y: 0, width: 1000, height: 600 }],
  ])("clamps %j to %j", (r, want) => {
    expect(clampRect(r, view)).toEqual(want);
  });

  it("spans a drawn area from either corner", () => {
    expect(spanRect(at(300, 50), at(100, 250))).toEqual({ x: 100, y: 50, width: 200, height: 200 });
  });
});

describe("resizing with the handles", () => {
  it.each([
    ["se", at(50, 30), { x: 100, y: 100, width: 250, height: 130 }],
    ["nw", at(-50, -30), { x: 50, y: 70, width: 250, height: 130 }],
    ["n", at(40, 20), { x: 100, y: 120, width: 200, height: 80 }],
    ["e", at(-500, 0), { x: 100, y: 100, width: 8, height: 100 }],
    // Past the right edge: 8 px wide, at the pointer.
    ["w", at(260, 0), { x: 360, y: 100, width: 8, height: 100 }],
    // To the screen edge, and never past it.
    ["se", at(700, 400), { x: 100, y: 100, width: 900, height: 500 }],
    ["se", at(2000, 2000), { x: 0, y: 0, width: 1000, height: 600 }],
  ] as Array<[Handle, { x: number; y: number }, Rect]>)("%s moved by %j gives %j", (h, d, want) => {
    expect(resizeRect(h, box, at(0, 0), d, AspectLock.Off, view)).toEqual(want);
  });

  it("keeps the ratio with the lock on: se follows the width, n follows the height over a fixed bottom", () => {
    expect(resizeRect("se", box, at(0, 0), at(100, 7), AspectLock.On, view)).toEqual({ x: 100, y: 100, width: 300, height: 150 });
    const n = resizeRect("n", box, at(0, 0), at(0, -50), AspectLock.On, view);
    expect(n).toEqual({ x: 100, y: 50, width: 300, height: 150 });
    expect(n.y + n.height).toBe(box.y + box.height);
    const w = resizeRect("nw", box, at(0, 0), at(-100, 0), AspectLock.On, view);
    expect(w).toEqual({ x: 0, y: 50, width: 300, height: 150 });
  });
});

describe("windows under the pointer", () => {
  const windows = [
    { id: 1, title: "Notes", app: "Editor", x: 0, y: 0, width: 400, height: 300 },
    { id: 2, title: "  ", app: "Terminal", x: 200, y: 100, width: 400, height: 300 },
    { id: 3, title: "", app: " ", x: 700, y: 400, width: 100, height: 100 },
  ];

  it("takes the first window of the list holding the point, edges included", () => {
    expect(windowAt(windows, at(250, 150))?.id).toBe(1);
    expect(windowAt(windows, at(400, 300))?.id).toBe(1);
    expect(windowAt(windows, at(401, 301))?.id).toBe(2);
    expect(windowAt(windows, at(650, 50))).toBeNull();
  });

  it("labels a window by its app and title, leaving blanks out", () => {
    expect(windows.map(windowLabel)).toEqual(["Editor - Notes", "Terminal", null]);
    expect(windowCaption(windows[0])).toBe("Editor · Notes");
    expect(windowCaption(windows[1])).toBe("Terminal");
  });
});

describe("words and places", () => {
  it("gives the size in device pixels", () => {
    expect(sizeLabel({ width: 960.4, height: 540 }, 2)).toBe("1921 × 1080");
    expect(sizeLabel({ width: 10, height: 20 }, 0)).toBe("10 × 20");
  });

  it("puts the record bar under the area, or over it near the bottom", () => {
    expect(barPosition({ x: 400, y: 100, width: 200, height: 100 }, view)).toEqual({ left: 140, top: 212 });
    expect(barPosition({ x: 0, y: 300, width: 1000, height: 250 }, view)).toEqual({ left: 140, top: 238 });
    expect(barPosition({ x: 0, y: 0, width: 1000, height: 600 }, view)).toEqual({ left: 140, top: 8 });
    expect(barPosition({ x: 0, y: 0, width: 100, height: 100 }, { width: 1280, height: 800 }).left).toBe(8);
  });

  it("hints with the platform's picking key", () => {
    expect(hintText("record", "window", true, false, "Ctrl")).toBe("Click a window to select it, then Record. Esc to cancel");
    expect(hintText("shot", "window", true, false, "Ctrl")).toBe("Click a window to select it");
    expect(hintText("record", "none", false, true, "Ctrl")).toBe(
      "Drag to select an area instead, hold Ctrl to pick a window, Enter to record, Esc to cancel",
    );
    expect(hintText("shot", "full", false, true, "Ctrl")).toBe(
      "Enter for the whole screen, drag an area, hold Ctrl to pick a window, Esc to cancel",
    );
  });
});
