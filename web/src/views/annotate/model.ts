// The annotator's marks and their settings: the kinds of object, the tools that make them, the
// palette, the stroke sizes and how they scale with the picture, and rectangles with signed sizes.
// All coordinates are in the screenshot's own pixels.

export type ShapeKind = "rect" | "ellipse" | "line" | "arrow" | "text" | "blur" | "highlight";
export type ToolId = "select" | "crop" | ShapeKind;
export type StrokeSize = "S" | "M" | "L";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Point {
  x: number;
  y: number;
}

/**
 * One mark over the picture. (x, y) is where it was started and (w, h) its extent: "line" and
 * "arrow" keep w and h signed (the direction matters), the other kinds are stored normalised.
 */
export interface AnnotationShape extends Rect {
  id: number;
  kind: ShapeKind;
  color: string;
  /** Line width in source pixels. */
  stroke: number;
  /** "text" objects only. */
  text?: string;
}

/** One state of the edit: the marks in painting order and the crop (normalised), if any. */
export interface EditStep {
  shapes: readonly AnnotationShape[];
  crop: Rect | null;
}

export interface ToolInfo {
  id: ToolId;
  label: string;
  key: string;
}

/** The tools in the rail's order, with the key that chooses each. */
export const TOOLS: readonly ToolInfo[] = [
  { id: "select", label: "Move", key: "v" },
  { id: "crop", label: "Crop", key: "c" },
  { id: "rect", label: "Rectangle", key: "r" },
  { id: "ellipse", label: "Ellipse", key: "e" },
  { id: "line", label: "Line", key: "l" },
  { id: "arrow", label: "Arrow", key: "a" },
  { id: "text", label: "Text", key: "t" },
  { id: "blur", label: "Blur", key: "b" },
  { id: "highlight", label: "Highlight", key: "h" },
];

/** The tool a key chooses (letter case ignored), or none. */
export function toolForKey(key: string): ToolId | null {
  const k = key.toLowerCase();
  return TOOLS.find((t) => t.key === k)?.id ?? null;
}

/** The palette; the first colour is the one a new editor starts with. */
export const PALETTE: readonly string[] = [
  "#EC008C",
  "#F0574B",
  "#F0B35C",
  "#7BD88F",
  "#3FBFB0",
  "#5B8CFF",
  "#9A7BF0",
  "#C9CFD6",
  "#FFFFFF",
  "#111111",
];

export const STROKE_SIZES: readonly StrokeSize[] = ["S", "M", "L"];
const BASE_WIDTH: Record<StrokeSize, number> = { S: 2, M: 4, L: 7 };

/** Line width for new marks: the size's base width, grown with pictures whose shorter side passes 500 px. */
export function strokeFor(size: StrokeSize, width: number, height: number): number {
  return Math.max(1.5, BASE_WIDTH[size] * Math.max(1, Math.min(width, height) / 500));
}

/** Font size of a text mark drawn with this line width. */
export function fontSizeFor(stroke: number): number {
  return Math.max(11, 5 * stroke);
}

/** The same rectangle with a non-negative width and height. */
export function normalizeRect(r: Rect): Rect {
  return {
    x: r.w < 0 ? r.x + r.w : r.x,
    y: r.h < 0 ? r.y + r.h : r.y,
    w: Math.abs(r.w),
    h: Math.abs(r.h),
  };
}

/** The box a text mark takes: an estimate from its length and font size. */
export function textBox(shape: Pick<AnnotationShape, "x" | "y" | "stroke" | "text">): Rect {
  const f = fontSizeFor(shape.stroke);
  return { x: shape.x, y: shape.y, w: Math.max(1, [...(shape.text ?? "")].length) * f * 0.58, h: f * 1.2 };
}

/** The box a mark's selection outline goes round. */
export function shapeBox(shape: AnnotationShape): Rect {
  return shape.kind === "text" ? textBox(shape) : normalizeRect(shape);
}
