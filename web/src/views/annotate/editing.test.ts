// Gestures on the editor: drawing, cropping, moving, typing, Escape, Delete, colours, and the
// history across all of them.
import { describe, expect, it } from "vitest";
import {
  chooseColor,
  chooseSize,
  chooseTool,
  deleteSelected,
  endTyping,
  escape,
  newEditor,
  pointerDown,
  pointerMove,
  pointerUp,
  redoEdit,
  setTypingText,
  undoEdit,
  type EditorState,
} from "./editing";
import { currentStep, editSummary, isEdited } from "./history";
import type { ToolId } from "./model";

const editor = (w = 1000, h = 800) => newEditor(w, h);

/** A drag with a tool from (x0, y0) to (x1, y1). */
function drag(s: EditorState, tool: ToolId, x0: number, y0: number, x1: number, y1: number): EditorState {
  let next = pointerDown(chooseTool(s, tool), { x: x0, y: y0 });
  next = pointerMove(next, { x: (x0 + x1) / 2, y: (y0 + y1) / 2 });
  next = pointerMove(next, { x: x1, y: y1 });
  return pointerUp(next);
}

function type(s: EditorState, x: number, y: number, text: string): EditorState {
  return setTypingText(pointerDown(chooseTool(s, "text"), { x, y }), text);
}

const shapes = (s: EditorState) => currentStep(s.history).shapes;
const kinds = (s: EditorState) => shapes(s).map((x) => x.kind);

describe("drawing marks", () => {
  it.each([
    ["rect", [10, 10, 13, 13], null],
    ["rect", [10, 10, 15, 11], { x: 10, y: 10, w: 5, h: 1 }],
    ["ellipse", [100, 100, 40, 60], { x: 40, y: 60, w: 60, h: 40 }],
    ["highlight", [100, 100, 96, 96], null],
    ["blur", [100, 100, 100, 90], { x: 100, y: 90, w: 0, h: 10 }],
    // Lines and arrows keep their direction.
    ["line", [100, 100, 40, 60], { x: 100, y: 100, w: -60, h: -40 }],
    ["arrow", [300, 200, 100, 200], { x: 300, y: 200, w: -200, h: 0 }],
  ] as Array<[ToolId, number[], object | null]>)("a %s dragged along %j adds %j", (tool, [x0, y0, x1, y1], want) => {
    const s = drag(editor(), tool, x0, y0, x1, y1);
    if (want == null) {
      expect(shapes(s)).toEqual([]);
      expect(s.history.index).toBe(0);
    } else {
      expect(shapes(s)).toHaveLength(1);
      expect(shapes(s)[0]).toMatchObject({ kind: tool, ...want });
      expect(s.selected).toBe(shapes(s)[0].id);
    }
    expect(s.hand).toBeNull();
  });

  it("gives new marks the current colour and a stroke sized for the picture", () => {
    let s = chooseSize(chooseColor(editor(3000, 1500), "#5B8CFF"), "L");
    s = drag(s, "rect", 0, 0, 50, 50);
    expect(shapes(s)[0]).toMatchObject({ color: "#5B8CFF", stroke: 21 });
  });

  it("does nothing before the picture has loaded", () => {
    const s = drag(newEditor(), "rect", 0, 0, 50, 50);
    expect(shapes(s)).toEqual([]);
  });
});

describe("cropping", () => {
  it("drops a crop of 8 × 200, keeps one of 9 × 9, and a second crop replaces the first in a new step", () => {
    let s = drag(editor(), "crop", 10, 10, 18, 210);
    expect(currentStep(s.history).crop).toBeNull();
    expect(s.history.index).toBe(0);
    s = drag(s, "crop", 10, 10, 19, 19);
    expect(currentStep(s.history).crop).toEqual({ x: 10, y: 10, w: 9, h: 9 });
    s = drag(s, "crop", 500, 400, 100, 100);
    expect(currentStep(s.history).crop).toEqual({ x: 100, y: 100, w: 400, h: 300 });
    s = undoEdit(s);
    expect(currentStep(s.history).crop).toEqual({ x: 10, y: 10, w: 9, h: 9 });
  });

  it("keeps the marks when a crop is set", () => {
    const s = drag(drag(editor(), "rect", 10, 10, 60, 60), "crop", 0, 0, 100, 100);
    expect(kinds(s)).toEqual(["rect"]);
    expect(editSummary(currentStep(s.history))).toEqual({ shapes: 1, crop: true, rect: true });
  });
});

describe("typing text", () => {
  it("adds the trimmed words when typing ends, and the text field opens with no drag", () => {
    let s = type(editor(), 40, 50, "  Look here ");
    expect(shapes(s)).toEqual([]);
    expect(s.typing?.shape).toMatchObject({ x: 40, y: 50, kind: "text" });
    s = endTyping(s, true);
    expect(shapes(s)).toEqual([expect.objectContaining({ kind: "text", text: "Look here", x: 40, y: 50 })]);
    expect(s.selected).toBe(shapes(s)[0].id);
    expect(s.typing).toBeNull();
  });

  it.each([
    ["spaces only", "   ", true],
    ["Escape", "Gone", false],
  ])("adds nothing for %s, though the id is used up", (_what, text, keep) => {
    let s = endTyping(type(editor(), 40, 50, text), keep);
    expect(shapes(s)).toEqual([]);
    s = drag(s, "rect", 0, 0, 20, 20);
    expect(shapes(s)[0].id).toBe(2);
  });

  it("ignores the pointer while typing", () => {
    const s = type(editor(), 40, 50, "Hi");
    expect(pointerDown(chooseTool(s, "rect"), { x: 5, y: 5 }).hand).toBeNull();
  });
});

describe("selecting, moving, recolouring and deleting", () => {
  const twoRects = () => drag(drag(editor(), "rect", 0, 0, 100, 100), "rect", 50, 50, 150, 150);

  it("selects the later of two overlapping marks and moves it as one new step", () => {
    let s = chooseTool(twoRects(), "select");
    const [, later] = shapes(s);
    s = pointerDown(s, { x: 75, y: 75 });
    expect(s.selected).toBe(later.id);
    s = pointerMove(s, { x: 95, y: 65 });
    expect(shapes(s)[1]).toMatchObject({ x: 50, y: 50 }); // not moved until the pointer is up
    s = pointerUp(s);
    expect(shapes(s)[1]).toMatchObject({ x: 70, y: 40 });
    expect(s.history.index).toBe(3);
    expect(shapes(undoEdit(s))[1]).toMatchObject({ x: 50, y: 50 });
  });

  it("commits no step for a click without a move, and clears the selection on a miss", () => {
    let s = chooseTool(twoRects(), "select");
    s = pointerUp(pointerDown(s, { x: 20, y: 20 }));
    expect(s.history.index).toBe(2);
    expect(s.selected).toBe(shapes(s)[0].id);
    s = pointerUp(pointerDown(s, { x: 900, y: 700 }));
    expect(s.selected).toBeNull();
  });

  it("recolours only the selected mark, as a step; without a selection only new marks change", () => {
    let s = chooseColor(twoRects(), "#7BD88F");
    expect(shapes(s).map((x) => x.color)).toEqual(["#EC008C", "#7BD88F"]);
    expect(s.history.index).toBe(3);
    s = chooseColor({ ...s, selected: null }, "#111111");
    expect(s.history.index).toBe(3);
    expect(s.color).toBe("#111111");
  });

  it("deletes the selected mark as a step and clears the selection", () => {
    let s = deleteSelected(twoRects());
    expect(shapes(s)).toHaveLength(1);
    expect(s.selected).toBeNull();
    expect(deleteSelected(s)).toBe(s);
    s = undoEdit(s);
    expect(shapes(s)).toHaveLength(2);
  });

  it("keeps the selection when a tool is chosen", () => {
    const s = twoRects();
    expect(chooseTool(s, "arrow").selected).toBe(s.selected);
  });
});

describe("Escape", () => {
  it("drops the mark in hand first, then clears the selection, and only then asks to cancel", () => {
    let s = drag(editor(), "rect", 0, 0, 100, 100);
    s = pointerMove(pointerDown(s, { x: 200, y: 200 }), { x: 260, y: 260 });
    let r = escape(s);
    expect(r).toMatchObject({ cancel: false, state: { hand: null } });
    expect(pointerUp(r.state).history.index).toBe(1);
    r = escape(r.state);
    expect(r.cancel).toBe(false);
    expect(r.state.selected).toBeNull();
    expect(escape(r.state).cancel).toBe(true);
  });

  it("drops a crop in hand", () => {
    const s = pointerMove(pointerDown(chooseTool(editor(), "crop"), { x: 0, y: 0 }), { x: 50, y: 50 });
    const r = escape(s);
    expect(r.state.cropHand).toBeNull();
    expect(currentStep(pointerUp(r.state).history).crop).toBeNull();
  });
});

describe("undo and redo across tools", () => {
  it("walks back and forth through marks, crops, moves, texts and deletions; a new mark drops what was undone", () => {
    let s = drag(editor(), "rect", 10, 10, 110, 110);
    s = drag(s, "arrow", 300, 300, 200, 250);
    s = endTyping(type(s, 400, 100, "Note"), true);
    s = drag(s, "blur", 500, 500, 600, 560);
    s = drag(s, "crop", 0, 0, 700, 600);
    s = pointerUp(pointerMove(pointerDown(chooseTool(s, "select"), { x: 60, y: 10 }), { x: 80, y: 30 }));
    s = deleteSelected(chooseTool(s, "select"));
    const states: Array<[string[], boolean]> = [];
    for (let i = 0; i < 9; i++) {
      states.push([kinds(s), currentStep(s.history).crop != null]);
      s = undoEdit(s);
    }
    expect(states).toEqual([
      [["arrow", "text", "blur"], true],
      [["rect", "arrow", "text", "blur"], true],
      [["rect", "arrow", "text", "blur"], true],
      [["rect", "arrow", "text", "blur"], false],
      [["rect", "arrow", "text"], false],
      [["rect", "arrow"], false],
      [["rect"], false],
      [[], false],
      [[], false], // not below the first step
    ]);
    expect(isEdited(currentStep(s.history))).toBe(false);
    for (let i = 0; i < 3; i++) s = redoEdit(s);
    expect(kinds(s)).toEqual(["rect", "arrow", "text"]);
    s = drag(s, "ellipse", 0, 0, 30, 30);
    expect(kinds(s)).toEqual(["rect", "arrow", "text", "ellipse"]);
    expect(redoEdit(s)).toEqual(s);
  });

  it("moved the rectangle by (20, 20) in the step before its deletion", () => {
    let s = drag(editor(), "rect", 10, 10, 110, 110);
    s = pointerUp(pointerMove(pointerDown(chooseTool(s, "select"), { x: 60, y: 10 }), { x: 80, y: 30 }));
    expect(shapes(s)[0]).toMatchObject({ x: 30, y: 30, w: 100, h: 100 });
  });
});
