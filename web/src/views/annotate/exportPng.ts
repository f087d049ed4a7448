// The PNG of an edit: the picture (cut to the crop) with every mark of the step drawn over it at
// the picture's own scale. Nothing of the editor's view (veil, selection) goes into it.
import { exportArea } from "./crop";
import { drawShape, type Picture } from "./drawShape";
import type { EditStep } from "./model";

export async function exportPng(picture: Picture | null, step: EditStep): Promise<Uint8Array> {
  if (!picture) throw new Error("nothing to export");
  const area = exportArea(step.crop, picture.width, picture.height);
  const canvas = document.createElement("canvas");
  canvas.width = area.w;
  canvas.height = area.h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("the editor could not render a PNG");
  ctx.drawImage(picture.source, area.x, area.y, area.w, area.h, 0, 0, area.w, area.h);
  for (const shape of step.shapes) drawShape(ctx, picture, shape, { scale: 1, ox: area.x, oy: area.y });
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("the editor could not render a PNG");
  return new Uint8Array(await blob.arrayBuffer());
}
