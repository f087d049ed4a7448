// Which mark lies under a point (the "Move" tool): lines and arrows by their distance from the
// segment, text by its box, the others by their rectangle, each with a little slack.
import { normalizeRect, textBox, type AnnotationShape, type Point, type Rect } from "./model";

/** Slack round boxes, in source pixels. */
const BOX_SLACK = 4;
/** Slack beyond a line's own width, in source pixels. */
const LINE_SLACK = 6;

/** Distance from p to the segment a–b: to the nearer end beyond its ends, to a when it has no length. */
export function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
  if (t <= 0) return Math.hypot(p.x - a.x, p.y - a.y);
  if (t >= 1) return Math.hypot(p.x - b.x, p.y - b.y);
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

function inGrownBox(p: Point, r: Rect, by: number): boolean {
  return p.x >= r.x - by && p.x <= r.x + r.w + by && p.y >= r.y - by && p.y <= r.y + r.h + by;
}

export function hits(shape: AnnotationShape, p: Point): boolean {
  switch (shape.kind) {
    case "line":
    case "arrow":
      return (
        distanceToSegment(p, { x: shape.x, y: shape.y }, { x: shape.x + shape.w, y: shape.y + shape.h }) <=
        shape.stroke + LINE_SLACK
      );
    case "text":
      return inGrownBox(p, textBox(shape), BOX_SLACK);
    default:
      return inGrownBox(p, normalizeRect(shape), BOX_SLACK);
  }
}

/** The topmost mark under the point (the last drawn of those hit), or none. */
export function hitTest(shapes: readonly AnnotationShape[], p: Point): AnnotationShape | null {
  for (let i = shapes.length - 1; i >= 0; i--) if (hits(shapes[i], p)) return shapes[i];
  return null;
}
