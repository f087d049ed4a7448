// The browser preview's sample edit: one mark of every kind (and, when asked, a crop) laid out
// relative to the picture's size.
import type { AnnotationShape, EditStep, ShapeKind } from "./model";
import { strokeFor } from "./model";

export function sampleStep(width: number, height: number, withCrop: boolean): EditStep {
  const stroke = strokeFor("M", width, height);
  let id = 1000;
  const mark = (kind: ShapeKind, fx: number, fy: number, fw: number, fh: number, color: string, text?: string): AnnotationShape => ({
    id: id++,
    kind,
    x: fx * width,
    y: fy * height,
    w: fw * width,
    h: fh * height,
    color,
    stroke,
    ...(text == null ? {} : { text }),
  });
  const shapes = [
    mark("blur", 0.18, 0.3, 0.22, 0.12, "#EC008C"),
    mark("highlight", 0.18, 0.5, 0.3, 0.05, "#F0B35C"),
    mark("rect", 0.15, 0.26, 0.3, 0.2, "#EC008C"),
    mark("ellipse", 0.55, 0.2, 0.18, 0.16, "#5B8CFF"),
    mark("line", 0.5, 0.6, 0.2, 0.05, "#7BD88F"),
    mark("arrow", 0.85, 0.8, -0.12, -0.1, "#F0574B"),
    mark("text", 0.55, 0.42, 0, 0, "#FFFFFF", "Look here"),
  ];
  const crop = withCrop ? { x: 0.08 * width, y: 0.1 * height, w: 0.84 * width, h: 0.8 * height } : null;
  return { shapes, crop };
}
