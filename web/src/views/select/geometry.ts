// The selection overlay's geometry: rectangles in the overlay's CSS pixels, drawing, moving and
// resizing an area, keeping it on screen, and finding the window under a point.
import type { OverlayWindow, Region } from "../../bridge/types";

export interface Point {
  x: number;
  y: number;
}

export type Rect = Region;

export interface Viewport {
  width: number;
  height: number;
}

/** The eight resize handles, corners and edge midpoints clockwise from the top-left. */
export const HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"] as const;
export type Handle = (typeof HANDLES)[number];

/** The smallest side a moved or resized area keeps. */
export const MIN_SIDE = 8;
/** A drawn area narrower or lower than this is a click. */
export const CLICK_SIDE = 4;

export function wholeScreen(view: Viewport): Rect {
  return { x: 0, y: 0, width: view.width, height: view.height };
}

/** Keeps a rectangle inside the viewport, at least 8 × 8 px and never larger than the viewport. */
export function clampRect(r: Rect, view: Viewport): Rect {
  const width = Math.max(MIN_SIDE, Math.min(r.width, view.width));
  const height = Math.max(MIN_SIDE, Math.min(r.height, view.height));
  return {
    x: Math.max(0, Math.min(r.x, view.width - width)),
    y: Math.max(0, Math.min(r.y, view.height - height)),
    width,
    height,
  };
}

/** A point moved inside [0, width] × [0, height]. */
export function clampPoint(p: Point, view: Viewport): Point {
  return { x: Math.max(0, Math.min(p.x, view.width)), y: Math.max(0, Math.min(p.y, view.height)) };
}

/** The rectangle two points span. */
export function spanRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

export function moveRect(start: Rect, from: Point, to: Point, view: Viewport): Rect {
  return clampRect({ ...start, x: start.x + to.x - from.x, y: start.y + to.y - from.y }, view);
}

export enum AspectLock {
  Off,
  On,
}

/**
 * A handle dragged from `from` to `to`. The handle's letters name the edges it moves; with the aspect
 * lock the start rectangle's ratio is kept and the opposite edge stays where it was.
 */
export function resizeRect(handle: Handle, o: Rect, from: Point, to: Point, lock: AspectLock, view: Viewport): Rect {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  let { x, y, width, height } = o;
  if (handle.includes("e")) width = o.width + dx;
  if (handle.includes("s")) height = o.height + dy;
  if (handle.includes("w")) {
    x = o.x + dx;
    width = o.width - dx;
  }
  if (handle.includes("n")) {
    y = o.y + dy;
    height = o.height - dy;
  }
  if (lock === AspectLock.On && o.width > 0 && o.height > 0) {
    const ratio = o.width / o.height;
    if (handle.length === 2 || handle === "e" || handle === "w") height = width / ratio;
    else width = height * ratio;
    if (handle.includes("n")) y = o.y + o.height - height;
    if (handle.includes("w")) x = o.x + o.width - width;
  }
  // A handle dragged past the opposite edge leaves the smallest area, at the pointer.
  width = Math.max(MIN_SIDE, width);
  height = Math.max(MIN_SIDE, height);
  return clampRect({ x, y, width, height }, view);
}

export function containsPoint(r: Rect, p: Point): boolean {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

/** Whether a rectangle covers the whole viewport. */
export function coversViewport(r: Rect, view: Viewport): boolean {
  return r.x <= 0 && r.y <= 0 && r.width >= view.width && r.height >= view.height;
}

/** The first window of the backend's list that holds the point (edges included). */
export function windowAt(windows: readonly OverlayWindow[], p: Point): OverlayWindow | null {
  return windows.find((w) => containsPoint(w, p)) ?? null;
}

/** The label sent with a picked window: app and title, blank ones left out, joined by " - ". */
export function windowLabel(w: Pick<OverlayWindow, "app" | "title">): string | null {
  const parts = [w.app, w.title].filter((t) => t != null && t.trim() !== "");
  return parts.length === 0 ? null : parts.join(" - ");
}

/** The caption over a highlighted window: its app, then " · " and its title when it has one. */
export function windowCaption(w: Pick<OverlayWindow, "app" | "title">): string {
  const hasTitle = w.title != null && w.title.trim() !== "";
  return (w.app ?? "") + (hasTitle ? ` · ${w.title}` : "");
}

/** An area's size in device pixels, "1920 × 1080". */
export function sizeLabel(r: Pick<Rect, "width" | "height">, pixelRatio: number): string {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return `${Math.round(r.width * ratio)} × ${Math.round(r.height * ratio)}`;
}

/** The region handed to the backend: the rectangle's own four numbers, nothing else. */
export function regionOf(r: Rect): Region {
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

/** Where the record bar sits (it is taken as 720 px wide): under the area when there is room, else over it. */
export function barPosition(selection: Rect | null, view: Viewport): { left: number; top: number } {
  const roomBelow = selection == null || selection.y + selection.height + 70 < view.height;
  const top = selection == null ? 12 : roomBelow ? selection.y + selection.height + 12 : Math.max(8, selection.y - 62);
  const centre = selection == null ? view.width / 2 : selection.x + selection.width / 2;
  const left = Math.max(8, Math.min(centre - 360, view.width - 728));
  return { left, top };
}

/** The hint pill's text; `key` is the picking key's label ("Ctrl", "⌘"). */
export function hintText(mode: "shot" | "record", preselect: "none" | "full" | "window", picking: boolean, full: boolean, key: string): string {
  if (picking) {
    return preselect === "window" && mode === "record"
      ? "Click a window to select it, then Record. Esc to cancel"
      : "Click a window to select it";
  }
  if (mode === "record") {
    return full
      ? `Drag to select an area instead, hold ${key} to pick a window, Enter to record, Esc to cancel`
      : `Drag or resize the area, hold ${key} to pick a window, Enter to record, Esc to cancel`;
  }
  return preselect === "full"
    ? `Enter for the whole screen, drag an area, hold ${key} to pick a window, Esc to cancel`
    : `Drag to pick an area, hold ${key} to pick a window, Esc to cancel`;
}
