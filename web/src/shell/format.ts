// Formatters shared by the views: durations, sizes, days, waits and capture subtitles. Pure functions.
import type { CaptureItem } from "../bridge/types";

/** Seconds as "m:ss" (4 → "0:04", 134 → "2:14", 4500 → "75:00"); null gives "". */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds)) return "";
  let minutes = Math.floor(seconds / 60);
  let secs = Math.round(seconds - minutes * 60);
  // 59.6 s rounds up to a whole minute rather than reading "0:60".
  if (secs === 60) {
    minutes += 1;
    secs = 0;
  }
  return `${minutes}:${String(secs).padStart(2, "0")}`;
}

const MIB = 1_048_576;
const GIB = 1_073_741_824;

/** A byte count as KB (at least 1), MB with one decimal or GB with two. */
export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "0 KB";
  if (bytes < MIB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

const DAY_MS = 86_400_000;

/** Whole days, rounded up, from `nowMs` until `timeMs`; 0 once it has passed. */
export function daysLeft(timeMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((timeMs - nowMs) / DAY_MS));
}

/** The file name without a final .mp4, .mov, .png, .jpg or .jpeg (any letter case). */
export function stripExtension(fileName: string): string {
  return fileName.replace(/\.(mp4|mov|png|jpe?g)$/i, "");
}

/** A video's duration, or a picture's size as "width × height". */
export function itemSubtitle(item: Pick<CaptureItem, "kind" | "duration_secs" | "width" | "height">): string {
  if (item.kind === "video") return formatDuration(item.duration_secs);
  return `${item.width} × ${item.height}`;
}

/** `part` as a whole percentage of `whole` (a whole of 0 counts as 1). */
export function percentOf(part: number, whole: number): number {
  return Math.round((part / Math.max(1, whole)) * 100);
}

/** A span in ms as "a moment", "N sec", "N min" or "N hr". */
export function formatWait(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s <= 1) return "a moment";
  if (s < 60) return `${s} sec`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min`;
  return `${Math.round(m / 60)} hr`;
}
