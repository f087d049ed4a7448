// Paints the editor's canvas: the picture, the marks of the current step (the one being moved at
// its offset), the mark in hand, the crop veil and the selection outline.
import { withMoved } from "./drawGeometry";
import { drawShape, type Picture } from "./drawShape";
import type { DisplayFit } from "./display";
import { selectedShape, type EditorState } from "./editing";
import { currentStep } from "./history";
import { normalizeRect, shapeBox } from "./model";

export const ACCENT = "#EC008C";
const VEIL = "rgba(16,18,21,.55)";

export function paintEditor(ctx: CanvasRenderingContext2D, picture: Picture, fit: DisplayFit, editor: EditorState): void {
  const { scale } = fit;
  const w = fit.cssWidth;
  const h = fit.cssHeight;
  ctx.setTransform(fit.density, 0, 0, fit.density, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.imageSmoothingEnabled = true;
  ctx.drawImage(picture.source, 0, 0, w, h);

  const view = { scale, ox: 0, oy: 0 };
  const step = currentStep(editor.history);
  for (const shape of withMoved(step.shapes, editor.move)) drawShape(ctx, picture, shape, view);
  if (editor.hand) drawShape(ctx, picture, editor.hand, view);

  const crop = editor.cropHand ? normalizeRect(editor.cropHand) : step.crop;
  if (crop) {
    const x = crop.x * scale;
    const y = crop.y * scale;
    const cw = crop.w * scale;
    const ch = crop.h * scale;
    ctx.save();
    ctx.fillStyle = VEIL;
    ctx.fillRect(0, 0, w, Math.max(0, y));
    ctx.fillRect(0, y + ch, w, Math.max(0, h - y - ch));
    ctx.fillRect(0, y, Math.max(0, x), ch);
    ctx.fillRect(x + cw, y, Math.max(0, w - x - cw), ch);
    ctx.setLineDash([6, 4]);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = ACCENT;
    ctx.strokeRect(x, y, cw, ch);
    ctx.restore();
  }

  const selected = selectedShape(editor);
  if (selected) {
    const moved = withMoved([selected], editor.move)[0];
    const box = shapeBox(moved);
    ctx.save();
    ctx.setLineDash([4, 3]);
    ctx.lineWidth = 1;
    ctx.strokeStyle = ACCENT;
    ctx.strokeRect(box.x * scale - 3, box.y * scale - 3, box.w * scale + 6, box.h * scale + 6);
    ctx.restore();
  }
}
