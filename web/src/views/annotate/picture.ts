// Getting the screenshot into the editor: loaded through the shell's local-file address into a
// canvas of its natural size. The file is fetched as a CORS request (the shell answers with the
// page's origin allowed), so that a canvas drawing it stays exportable.
import type { Picture } from "./drawShape";

export const UNREADABLE = "That screenshot could not be read from disk.";

function canvasOf(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export function loadPicture(url: string): Promise<Picture> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => {
      const width = img.naturalWidth;
      const height = img.naturalHeight;
      const canvas = canvasOf(width, height);
      const ctx = canvas.getContext("2d");
      if (!ctx || width === 0 || height === 0) {
        reject(new Error(UNREADABLE));
        return;
      }
      ctx.drawImage(img, 0, 0);
      resolve({ source: canvas, width, height });
    };
    img.onerror = () => reject(new Error(UNREADABLE));
    img.src = url;
  });
}

/** The browser preview's stand-in for a screenshot: a made-up desktop of the given size. */
export function placeholderPicture(width: number, height: number): Picture {
  const canvas = canvasOf(width, height);
  const ctx = canvas.getContext("2d");
  if (ctx) {
    const sky = ctx.createLinearGradient(0, 0, width, height);
    sky.addColorStop(0, "#2b3a55");
    sky.addColorStop(1, "#7b4b6e");
    ctx.fillStyle = sky;
    ctx.fillRect(0, 0, width, height);
    const win = { x: width * 0.12, y: height * 0.14, w: width * 0.6, h: height * 0.62 };
    ctx.fillStyle = "#f4f5f4";
    ctx.fillRect(win.x, win.y, win.w, win.h);
    ctx.fillStyle = "#dbddde";
    ctx.fillRect(win.x, win.y, win.w, Math.max(14, height * 0.04));
    ctx.fillStyle = "#676c71";
    for (let i = 0; i < 8; i++) ctx.fillRect(win.x + win.w * 0.06, win.y + win.h * (0.16 + i * 0.09), win.w * (0.35 + (i % 3) * 0.15), Math.max(3, height * 0.012));
    ctx.fillStyle = "#ec008c";
    ctx.fillRect(win.x + win.w * 0.7, win.y + win.h * 0.7, win.w * 0.2, win.h * 0.1);
  }
  return { source: canvas, width, height };
}
