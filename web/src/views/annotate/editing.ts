// The editor's state and what the pointer, the text field and the side panel do to it: drawing a
// mark, dragging a crop, moving a mark, typing a text, choosing a colour or size, deleting and
// undoing. Pure functions of the state, so that every gesture can be tested without a page.
import { finishCrop } from "./crop";
import { hitTest } from "./hitTest";
import { commit, currentStep, newHistory, redo, undo, type History } from "./history";
import {
  PALETTE,
  normalizeRect,
  strokeFor,
  type AnnotationShape,
  type Point,
  type Rect,
  type StrokeSize,
  type ToolId,
} from "./model";

/** A mark being dragged: the pointer's start and how far it has gone. */
export interface Move {
  id: number;
  from: Point;
  dx: number;
  dy: number;
}

/** A text mark whose words are being typed (not in any step until typing ends). */
export interface Typing {
  shape: AnnotationShape;
  text: string;
}

export interface EditorState {
  /** The picture's size in source pixels; 0 × 0 until it has loaded. */
  width: number;
  height: number;
  history: History;
  tool: ToolId;
  color: string;
  size: StrokeSize;
  selected: number | null;
  /** The mark being drawn. */
  hand: AnnotationShape | null;
  /** The crop being dragged. */
  cropHand: Rect | null;
  move: Move | null;
  typing: Typing | null;
  /** The id the next mark gets. */
  nextId: number;
}

export function newEditor(width = 0, height = 0): EditorState {
  return {
    width,
    height,
    history: newHistory(),
    tool: "select",
    color: PALETTE[0],
    size: "M",
    selected: null,
    hand: null,
    cropHand: null,
    move: null,
    typing: null,
    nextId: 1,
  };
}

/** The picture has loaded (or changed): marks are sized for it from now on. */
export const withPicture = (s: EditorState, width: number, height: number): EditorState => ({ ...s, width, height });

const stroke = (s: EditorState): number => strokeFor(s.size, s.width, s.height);
const shapes = (s: EditorState): readonly AnnotationShape[] => currentStep(s.history).shapes;

function commitShapes(s: EditorState, next: readonly AnnotationShape[]): History {
  return commit(s.history, { ...currentStep(s.history), shapes: next });
}

/** The selected mark, if it is in the current step. */
export function selectedShape(s: EditorState): AnnotationShape | null {
  return s.selected == null ? null : (shapes(s).find((x) => x.id === s.selected) ?? null);
}

export function pointerDown(s: EditorState, p: Point): EditorState {
  if (s.width <= 0 || s.height <= 0 || s.typing) return s;
  switch (s.tool) {
    case "select": {
      const hit = hitTest(shapes(s), p);
      return { ...s, selected: hit?.id ?? null, move: hit ? { id: hit.id, from: p, dx: 0, dy: 0 } : null };
    }
    case "crop":
      return { ...s, cropHand: { x: p.x, y: p.y, w: 0, h: 0 } };
    case "text": {
      const shape: AnnotationShape = { id: s.nextId, kind: "text", x: p.x, y: p.y, w: 0, h: 0, color: s.color, stroke: stroke(s), text: "" };
      return { ...s, nextId: s.nextId + 1, typing: { shape, text: "" } };
    }
    default: {
      const shape: AnnotationShape = { id: s.nextId, kind: s.tool, x: p.x, y: p.y, w: 0, h: 0, color: s.color, stroke: stroke(s) };
      return { ...s, nextId: s.nextId + 1, hand: shape };
    }
  }
}

export function pointerMove(s: EditorState, p: Point): EditorState {
  if (s.move) return { ...s, move: { ...s.move, dx: p.x - s.move.from.x, dy: p.y - s.move.from.y } };
  if (s.cropHand) return { ...s, cropHand: { ...s.cropHand, w: p.x - s.cropHand.x, h: p.y - s.cropHand.y } };
  if (s.hand) return { ...s, hand: { ...s.hand, w: p.x - s.hand.x, h: p.y - s.hand.y } };
  return s;
}

/** A mark is kept when it was dragged more than this many source pixels along either axis. */
const MIN_DRAG = 4;

/** The pointer went up (or was cancelled): a move, a crop or a mark in hand ends. */
export function pointerUp(s: EditorState): EditorState {
  let next = s;
  if (next.move) {
    const { id, dx, dy } = next.move;
    const history =
      dx !== 0 || dy !== 0
        ? commitShapes(next, shapes(next).map((x) => (x.id === id ? { ...x, x: x.x + dx, y: x.y + dy } : x)))
        : next.history;
    next = { ...next, move: null, history };
  }
  if (next.cropHand) {
    const crop = finishCrop(next.cropHand);
    next = { ...next, cropHand: null, history: crop ? commit(next.history, { ...currentStep(next.history), crop }) : next.history };
  }
  if (next.hand) {
    const hand = next.hand;
    next = { ...next, hand: null };
    if (Math.abs(hand.w) > MIN_DRAG || Math.abs(hand.h) > MIN_DRAG) {
      const kept = hand.kind === "line" || hand.kind === "arrow" ? hand : { ...hand, ...normalizeRect(hand) };
      next = { ...next, history: commitShapes(next, [...shapes(next), kept]), selected: kept.id };
    }
  }
  return next;
}

export function setTypingText(s: EditorState, text: string): EditorState {
  return s.typing ? { ...s, typing: { ...s.typing, text } } : s;
}

/** Typing ends: with the field's words (Enter, leaving the field, saving) or with nothing (Escape). */
export function endTyping(s: EditorState, keep: boolean): EditorState {
  if (!s.typing) return s;
  const text = keep ? s.typing.text.trim() : "";
  const next = { ...s, typing: null };
  if (text === "") return next;
  const shape = { ...s.typing.shape, text };
  return { ...next, history: commitShapes(next, [...shapes(next), shape]), selected: shape.id };
}

/** Escape: drops what is in hand; else clears the selection; "cancel" when there was neither. */
export function escape(s: EditorState): { state: EditorState; cancel: boolean } {
  if (s.hand || s.cropHand) return { state: { ...s, hand: null, cropHand: null }, cancel: false };
  if (s.selected == null) return { state: s, cancel: true };
  return { state: { ...s, selected: null }, cancel: false };
}

export function deleteSelected(s: EditorState): EditorState {
  const target = selectedShape(s);
  if (!target) return s;
  return { ...s, history: commitShapes(s, shapes(s).filter((x) => x.id !== target.id)), selected: null };
}

/** A swatch: the colour for new marks, and a new step recolouring the selected mark. */
export function chooseColor(s: EditorState, color: string): EditorState {
  const target = selectedShape(s);
  const next = { ...s, color };
  if (!target) return next;
  return { ...next, history: commitShapes(next, shapes(next).map((x) => (x.id === target.id ? { ...x, color } : x))) };
}

/** The stroke size applies to new marks only. */
export const chooseSize = (s: EditorState, size: StrokeSize): EditorState => ({ ...s, size });
/** Choosing a tool leaves the selection as it is. */
export const chooseTool = (s: EditorState, tool: ToolId): EditorState => ({ ...s, tool });

export const undoEdit = (s: EditorState): EditorState => ({ ...s, history: undo(s.history) });
export const redoEdit = (s: EditorState): EditorState => ({ ...s, history: redo(s.history) });
