// Fitting the picture into the stage: the display scale (never above 1), the canvas's size in CSS
// pixels and in backing-store pixels, and pointer positions back in source pixels.
import type { Point } from "./model";

/** Space kept free round the canvas inside the stage (both sides together). */
const STAGE_MARGIN = 36;
const MIN_ROOM = 120;

export interface DisplayFit {
  /** Source pixels to CSS pixels. */
  scale: number;
  /** The canvas's size in CSS pixels. */
  cssWidth: number;
  cssHeight: number;
  /** Backing-store pixels per CSS pixel. */
  density: number;
}

export function fitPicture(
  stage: { width: number; height: number },
  picture: { width: number; height: number },
  devicePixelRatio = 1,
): DisplayFit {
  const roomW = Math.max(MIN_ROOM, stage.width - STAGE_MARGIN);
  const roomH = Math.max(MIN_ROOM, stage.height - STAGE_MARGIN);
  const scale = Math.min(1, roomW / picture.width, roomH / picture.height);
  return {
    scale,
    cssWidth: Math.max(1, Math.round(picture.width * scale)),
    cssHeight: Math.max(1, Math.round(picture.height * scale)),
    density: Math.min(2, devicePixelRatio > 0 ? devicePixelRatio : 1),
  };
}

/** A pointer position (client pixels) in source pixels, given the canvas's top-left corner. */
export function toSource(client: Point, canvasTopLeft: Point, scale: number): Point {
  return { x: (client.x - canvasTopLeft.x) / scale, y: (client.y - canvasTopLeft.y) / scale };
}
