// Where each mark's pixels go, worked out apart from the canvas: the view transform (source
// pixels to canvas pixels), the rectangle and ellipse inside their box, the arrow's shaft and head,
// and the area and block size of a pixelated patch.
import { normalizeRect, type AnnotationShape, type Point, type Rect } from "./model";

/** Source pixels to canvas pixels: v ↦ (v − offset) × scale. */
export interface View {
  scale: number;
  ox: number;
  oy: number;
}

export const mapPoint = (v: View, x: number, y: number): Point => ({ x: (x - v.ox) * v.scale, y: (y - v.oy) * v.scale });

/** The line width on the canvas: never thinner than one pixel. */
export const lineWidth = (stroke: number, scale: number): number => Math.max(1, stroke * scale);

/** A rectangle's outline sits inside its box: inset by half the line width (canvas pixels). */
export function rectOutline(shape: Rect, v: View, lw: number): Rect {
  const n = normalizeRect(shape);
  const at = mapPoint(v, n.x, n.y);
  return { x: at.x + lw / 2, y: at.y + lw / 2, w: Math.max(0, n.w * v.scale - lw), h: Math.max(0, n.h * v.scale - lw) };
}

/** An ellipse inside its box: centre and radii (canvas pixels), the line inside the box as well. */
export function ellipseOutline(shape: Rect, v: View, lw: number): { cx: number; cy: number; rx: number; ry: number } {
  const n = normalizeRect(shape);
  const c = mapPoint(v, n.x + n.w / 2, n.y + n.h / 2);
  return {
    cx: c.x,
    cy: c.y,
    rx: Math.max(1, (n.w * v.scale - lw) / 2),
    ry: Math.max(1, (n.h * v.scale - lw) / 2),
  };
}

/** Half the opening of an arrow head, in radians. */
export const ARROW_SPREAD = 0.42;

export interface ArrowGeometry {
  tail: Point;
  /** Where the shaft stops, short of the tip so that its round cap stays under the head. */
  shaftEnd: Point;
  tip: Point;
  /** The head's two back corners. */
  left: Point;
  right: Point;
  /** The head's length. */
  head: number;
}

/** An arrow from (x, y) to (x + w, y + h): the head is always at the end where the drag stopped. */
export function arrowGeometry(shape: Rect & { stroke: number }, v: View): ArrowGeometry {
  const tail = mapPoint(v, shape.x, shape.y);
  const tip = mapPoint(v, shape.x + shape.w, shape.y + shape.h);
  const theta = Math.atan2(tip.y - tail.y, tip.x - tail.x);
  const head = Math.max(3.2 * lineWidth(shape.stroke, v.scale), 8);
  const back = (angle: number, by: number): Point => ({ x: tip.x - by * Math.cos(angle), y: tip.y - by * Math.sin(angle) });
  return {
    tail,
    shaftEnd: back(theta, 0.6 * head),
    tip,
    left: back(theta - ARROW_SPREAD, head),
    right: back(theta + ARROW_SPREAD, head),
    head,
  };
}

export interface Pixelation {
  /** The pixelated area of the picture (source pixels, inside the picture). */
  area: Rect;
  /** Edge of one block, in source pixels. */
  block: number;
  /** The size the area is shrunk to before it is drawn back without smoothing. */
  cols: number;
  rows: number;
}

/**
 * A blur mark's pixelation: its rectangle cut to the W × H picture, in blocks of a tenth of its
 * shorter side (at least 3 px); none when less than 2 × 2 pixels of the picture are covered.
 */
export function pixelation(shape: Rect, width: number, height: number): Pixelation | null {
  const n = normalizeRect(shape);
  const bx = Math.max(0, Math.round(n.x));
  const by = Math.max(0, Math.round(n.y));
  const bw = Math.min(width, Math.round(n.x) + Math.round(n.w)) - bx;
  const bh = Math.min(height, Math.round(n.y) + Math.round(n.h)) - by;
  if (bw < 2 || bh < 2) return null;
  const block = Math.max(3, Math.round(Math.min(bw, bh) / 10));
  return {
    area: { x: bx, y: by, w: bw, h: bh },
    block,
    cols: Math.max(1, Math.round(bw / block)),
    rows: Math.max(1, Math.round(bh / block)),
  };
}

/** Opacity of a highlight's fill. */
export const HIGHLIGHT_ALPHA = 0.34;

/** The shapes of a step, one of them shown moved by an offset (while it is dragged). */
export function withMoved(
  shapes: readonly AnnotationShape[],
  moving: { id: number; dx: number; dy: number } | null,
): readonly AnnotationShape[] {
  if (!moving || (moving.dx === 0 && moving.dy === 0)) return shapes;
  return shapes.map((s) => (s.id === moving.id ? { ...s, x: s.x + moving.dx, y: s.y + moving.dy } : s));
}
