// Paints one mark onto a 2-D canvas: the same code draws the editor's view (at the display scale)
// and the exported picture (at scale 1, offset by the crop).
import {
  HIGHLIGHT_ALPHA,
  arrowGeometry,
  ellipseOutline,
  lineWidth,
  mapPoint,
  pixelation,
  rectOutline,
  type View,
} from "./drawGeometry";
import { fontSizeFor, normalizeRect, type AnnotationShape } from "./model";

/** The screenshot as the editor holds it: a canvas (or image) of its natural size. */
export interface Picture {
  source: CanvasImageSource;
  width: number;
  height: number;
}

export const TEXT_FONT_FAMILY = '-apple-system, "Helvetica Neue", Arial, sans-serif';

/** A scratch canvas for shrinking a pixelated area. */
function scratch(width: number, height: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  return c;
}

export function drawShape(ctx: CanvasRenderingContext2D, picture: Picture, shape: AnnotationShape, v: View): void {
  const lw = lineWidth(shape.stroke, v.scale);
  ctx.save();
  ctx.lineWidth = lw;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.strokeStyle = shape.color;
  ctx.fillStyle = shape.color;
  switch (shape.kind) {
    case "rect": {
      const r = rectOutline(shape, v, lw);
      ctx.strokeRect(r.x, r.y, r.w, r.h);
      break;
    }
    case "ellipse": {
      const e = ellipseOutline(shape, v, lw);
      ctx.beginPath();
      ctx.ellipse(e.cx, e.cy, e.rx, e.ry, 0, 0, Math.PI * 2);
      ctx.stroke();
      break;
    }
    case "line": {
      const a = mapPoint(v, shape.x, shape.y);
      const b = mapPoint(v, shape.x + shape.w, shape.y + shape.h);
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
      break;
    }
    case "arrow": {
      const g = arrowGeometry(shape, v);
      ctx.beginPath();
      ctx.moveTo(g.tail.x, g.tail.y);
      ctx.lineTo(g.shaftEnd.x, g.shaftEnd.y);
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(g.tip.x, g.tip.y);
      ctx.lineTo(g.left.x, g.left.y);
      ctx.lineTo(g.right.x, g.right.y);
      ctx.closePath();
      ctx.fill();
      break;
    }
    case "highlight": {
      const n = normalizeRect(shape);
      const at = mapPoint(v, n.x, n.y);
      ctx.globalAlpha = HIGHLIGHT_ALPHA;
      ctx.fillRect(at.x, at.y, n.w * v.scale, n.h * v.scale);
      break;
    }
    case "blur": {
      // Only the picture is pixelated: marks under the patch stay as they are.
      const p = pixelation(shape, picture.width, picture.height);
      if (!p) break;
      const small = scratch(p.cols, p.rows);
      const sctx = small.getContext("2d") as CanvasRenderingContext2D | null;
      if (!sctx) break;
      sctx.imageSmoothingEnabled = true;
      sctx.drawImage(picture.source, p.area.x, p.area.y, p.area.w, p.area.h, 0, 0, p.cols, p.rows);
      const at = mapPoint(v, p.area.x, p.area.y);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small, 0, 0, p.cols, p.rows, at.x, at.y, p.area.w * v.scale, p.area.h * v.scale);
      break;
    }
    case "text": {
      const f = fontSizeFor(shape.stroke) * v.scale;
      const at = mapPoint(v, shape.x, shape.y);
      ctx.font = `600 ${f}px ${TEXT_FONT_FAMILY}`;
      ctx.textBaseline = "top";
      ctx.lineWidth = Math.max(1, f / 12);
      ctx.strokeStyle = "rgba(0,0,0,.45)";
      ctx.strokeText(shape.text ?? "", at.x, at.y);
      ctx.fillText(shape.text ?? "", at.x, at.y);
      break;
    }
  }
  ctx.restore();
}
