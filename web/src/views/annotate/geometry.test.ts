// The annotator's geometry: sizes of marks, the display scale, arrow heads, pixelated areas,
// export bounds of a crop, and what the Move tool picks.
import { describe, expect, it } from "vitest";
import { exportArea, finishCrop } from "./crop";
import { fitPicture, toSource } from "./display";
import { arrowGeometry, ellipseOutline, pixelation, rectOutline } from "./drawGeometry";
import { distanceToSegment, hitTest } from "./hitTest";
import { fontSizeFor, normalizeRect, strokeFor, type AnnotationShape, type ShapeKind } from "./model";

let nextId = 1;
const shape = (kind: ShapeKind, x: number, y: number, w: number, h: number, extra: Partial<AnnotationShape> = {}): AnnotationShape => ({
  id: nextId++,
  kind,
  x,
  y,
  w,
  h,
  color: "#EC008C",
  stroke: 4,
  ...extra,
});
const unit = { scale: 1, ox: 0, oy: 0 };

describe("sizes of marks", () => {
  it.each([
    ["M", 2000, 1500, 12],
    ["M", 1280, 800, 6.4],
    ["S", 400, 300, 2],
    ["L", 1000, 1000, 14],
  ] as const)("a %s stroke on %i × %i is %f px", (size, w, h, want) => {
    expect(strokeFor(size, w, h)).toBeCloseTo(want, 6);
  });

  it("text is never smaller than 11 px and otherwise five strokes high", () => {
    expect([fontSizeFor(1.5), fontSizeFor(2), fontSizeFor(4), fontSizeFor(12)]).toEqual([11, 11, 20, 60]);
  });

  it("normalises a rectangle dragged up and to the left", () => {
    expect(normalizeRect({ x: 100, y: 50, w: -30, h: -20 })).toEqual({ x: 70, y: 30, w: 30, h: 20 });
  });
});

describe("fitting the picture into the stage", () => {
  it.each([
    // A 3,000 × 2,000 picture in a 1,100 × 700 stage: the height decides.
    [{ width: 1100, height: 700 }, { width: 3000, height: 2000 }, 1, { scale: 0.332, cssWidth: 996, cssHeight: 664, density: 1 }],
    // Never enlarged.
    [{ width: 1100, height: 700 }, { width: 400, height: 300 }, 2, { scale: 1, cssWidth: 400, cssHeight: 300, density: 2 }],
    // A stage smaller than its margins still leaves 120 px of room; the backing store stops at 2×.
    [{ width: 50, height: 40 }, { width: 1200, height: 600 }, 3, { scale: 0.1, cssWidth: 120, cssHeight: 60, density: 2 }],
  ])("stage %j, picture %j, ratio %i", (stage, picture, dpr, want) => {
    const fit = fitPicture(stage, picture, dpr);
    expect(fit.scale).toBeCloseTo(want.scale, 6);
    expect(fit).toMatchObject({ cssWidth: want.cssWidth, cssHeight: want.cssHeight, density: want.density });
  });

  it("turns a pointer position back into source pixels", () => {
    expect(toSource({ x: 266, y: 183 }, { x: 100, y: 17 }, 0.332)).toEqual({ x: 500, y: 500 });
  });
});

describe("drawing rectangles and ellipses inside their box", () => {
  it("insets the outline by half the line width, and never gives a negative size", () => {
    expect(rectOutline({ x: 10, y: 20, w: 100, h: 50 }, unit, 4)).toEqual({ x: 12, y: 22, w: 96, h: 46 });
    expect(rectOutline({ x: 10, y: 20, w: 2, h: 50 }, unit, 4)).toMatchObject({ w: 0, h: 46 });
    // At half scale, offset by a crop at (10, 20): the box's corner lands at the canvas's origin.
    expect(rectOutline({ x: 110, y: 70, w: -100, h: -50 }, { scale: 0.5, ox: 10, oy: 20 }, 1)).toEqual({ x: 0.5, y: 0.5, w: 49, h: 24 });
  });

  it("keeps an ellipse's radii at least 1 px", () => {
    expect(ellipseOutline({ x: 0, y: 0, w: 100, h: 2 }, unit, 4)).toEqual({ cx: 50, cy: 1, rx: 48, ry: 1 });
  });
});

describe("arrow heads", () => {
  it("an arrow drawn from right to left has its head where the drag stopped", () => {
    const g = arrowGeometry(shape("arrow", 200, 100, -100, 0), unit);
    expect(g.tip).toEqual({ x: 100, y: 100 });
    expect(g.tail).toEqual({ x: 200, y: 100 });
    // Head length 3.2 × 4 px; the shaft stops 0.6 of it before the tip, under the head.
    expect(g.head).toBeCloseTo(12.8, 6);
    expect(g.shaftEnd.x).toBeCloseTo(107.68, 6);
    // The back corners sit behind the tip (to its right), 0.42 rad either side of the shaft.
    for (const corner of [g.left, g.right]) {
      expect(corner.x).toBeCloseTo(100 + 12.8 * Math.cos(0.42), 6);
      expect(Math.abs(corner.y - 100)).toBeCloseTo(12.8 * Math.sin(0.42), 6);
    }
    expect(g.left.y).not.toBeCloseTo(g.right.y, 3);
  });

  it.each([
    // Thin lines on a scaled-down view still get an 8 px head.
    [1.5, 0.332, 8],
    [12, 0.5, 19.2],
    [12, 1, 38.4],
  ])("stroke %f at scale %f has a head %f px long", (stroke, scale, head) => {
    const g = arrowGeometry(shape("arrow", 0, 0, 300, 400, { stroke }), { scale, ox: 0, oy: 0 });
    expect(g.head).toBeCloseTo(head, 6);
    expect(Math.hypot(g.tip.x - g.shaftEnd.x, g.tip.y - g.shaftEnd.y)).toBeCloseTo(0.6 * head, 6);
  });

  it("draws the exported arrow relative to the crop", () => {
    const g = arrowGeometry(shape("arrow", 50, 60, 10, 0), { scale: 1, ox: 40, oy: 50 });
    expect([g.tail, g.tip]).toEqual([
      { x: 10, y: 10 },
      { x: 20, y: 10 },
    ]);
  });
});

describe("pixelating", () => {
  it.each([
    // Reaching only 1 px into the picture, from the left or from below: nothing.
    [{ x: -40, y: 10, w: 41, h: 50 }, 400, 300, null],
    [{ x: 10, y: 299, w: 50, h: 30 }, 400, 300, null],
    // From 50 px left of the picture to 150 px inside: the first 150 columns only.
    [{ x: -50, y: 20, w: 200, h: 100 }, 400, 300, { area: { x: 0, y: 20, w: 150, h: 100 }, block: 10, cols: 15, rows: 10 }],
    // Dragged backwards past the bottom-right corner: cut at the picture's edges.
    [{ x: 420, y: 310, w: -120, h: -60 }, 400, 300, { area: { x: 300, y: 250, w: 100, h: 50 }, block: 5, cols: 20, rows: 10 }],
    // Small areas use blocks of at least 3 px; fractions round to whole pixels.
    [{ x: 10.4, y: 10.6, w: 20, h: 20 }, 400, 300, { area: { x: 10, y: 11, w: 20, h: 20 }, block: 3, cols: 7, rows: 7 }],
    [{ x: 0, y: 0, w: 4, h: 2 }, 400, 300, { area: { x: 0, y: 0, w: 4, h: 2 }, block: 3, cols: 1, rows: 1 }],
  ])("%j on %i × %i", (r, w, h, want) => {
    expect(pixelation(r, w, h)).toEqual(want);
  });
});

describe("crops", () => {
  it.each([
    [{ x: 10, y: 10, w: 8, h: 200 }, null],
    [{ x: 10, y: 10, w: 9, h: 9 }, { x: 10, y: 10, w: 9, h: 9 }],
    [{ x: 50, y: 50, w: -20, h: -30 }, { x: 30, y: 20, w: 20, h: 30 }],
  ])("a dragged crop %j is kept as %j", (dragged, want) => {
    expect(finishCrop(dragged)).toEqual(want);
  });

  it.each([
    [null, { x: 0, y: 0, w: 400, h: 300 }],
    // Past the picture's right edge: only up to the edge.
    [{ x: 300, y: 50, w: 200, h: 100 }, { x: 300, y: 50, w: 100, h: 100 }],
    // From 100 px left of the picture to 200 px inside: the first 200 columns.
    [{ x: -100, y: 0, w: 300, h: 300 }, { x: 0, y: 0, w: 200, h: 300 }],
    [{ x: 10.6, y: 20.2, w: 99.7, h: 50.4 }, { x: 11, y: 20, w: 100, h: 50 }],
  ])("crop %j exports %j of a 400 × 300 picture", (crop, want) => {
    expect(exportArea(crop, 400, 300)).toEqual(want);
  });
});

describe("picking a mark with the Move tool", () => {
  it("measures the distance to a segment, to its nearer end beyond it, to its start when it has no length", () => {
    const a = { x: 0, y: 0 };
    const b = { x: 100, y: 0 };
    expect(distanceToSegment({ x: 50, y: 10 }, a, b)).toBe(10);
    expect(distanceToSegment({ x: 105, y: 9 }, a, b)).toBeCloseTo(Math.hypot(5, 9), 9);
    expect(distanceToSegment({ x: -3, y: 4 }, a, b)).toBe(5);
    expect(distanceToSegment({ x: 3, y: 4 }, a, a)).toBe(5);
  });

  it.each([
    // A 4 px line is hit within 10 px of its segment...
    [{ x: 50, y: 10 }, true],
    [{ x: 50, y: -10.5 }, false],
    // ...and beyond its ends only as far as the distance to the end point allows.
    [{ x: 108, y: 0 }, true],
    [{ x: 111, y: 0 }, false],
    [{ x: 105, y: 9 }, false],
  ])("a line from (0, 0) to (100, 0) at %j: %s", (p, hit) => {
    const line = shape("line", 0, 0, 100, 0);
    expect(hitTest([line], p)?.id ?? null).toBe(hit ? line.id : null);
  });

  it("picks the one drawn later where two overlap, and boxes grown by 4 px otherwise", () => {
    const first = shape("rect", 0, 0, 100, 100);
    const later = shape("ellipse", 50, 50, 100, 100);
    expect(hitTest([first, later], { x: 75, y: 75 })).toBe(later);
    expect(hitTest([first, later], { x: 20, y: 20 })).toBe(first);
    expect(hitTest([first, later], { x: 154, y: 154 })).toBe(later);
    expect(hitTest([first, later], { x: 155, y: 100 })).toBeNull();
  });

  it("finds text by its estimated box: characters × 0.58 of the font size wide, 1.2 of it high", () => {
    // "Hi" at stroke 4: font 20 px, box 23.2 × 24.
    const text = shape("text", 100, 100, 0, 0, { text: "Hi" });
    expect(hitTest([text], { x: 127, y: 127 })).toBe(text);
    expect(hitTest([text], { x: 127.5, y: 110 })).toBeNull();
    expect(hitTest([text], { x: 110, y: 128.5 })).toBeNull();
  });
});
