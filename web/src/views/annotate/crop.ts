// The crop: when a dragged crop is kept, and which part of the picture an export covers.
import { normalizeRect, type Rect } from "./model";

/** A crop is kept only when it is more than this many source pixels wide and high. */
const MIN_CROP = 8;

/** A dragged crop, normalised, or none when it is too small to mean anything. */
export function finishCrop(dragged: Rect): Rect | null {
  const n = normalizeRect(dragged);
  return n.w > MIN_CROP && n.h > MIN_CROP ? n : null;
}

/** The part of the W × H picture an export covers: the crop cut to the picture, else all of it. */
export function exportArea(crop: Rect | null, width: number, height: number): Rect {
  if (!crop) return { x: 0, y: 0, w: width, h: height };
  const c = normalizeRect(crop);
  const x = Math.max(0, Math.round(c.x));
  const y = Math.max(0, Math.round(c.y));
  return {
    x,
    y,
    w: Math.max(1, Math.min(width, Math.round(c.x) + Math.round(c.w)) - x),
    h: Math.max(1, Math.min(height, Math.round(c.y) + Math.round(c.h)) - y),
  };
}
