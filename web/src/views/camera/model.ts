// The camera bubble's rules that need no page: shapes, the device forms and the grip's sizes.
import type { CameraShape } from "../../bridge";

export const MIN_SIZE = 96;
export const MAX_SIZE = 480;
export const DEFAULT_ERROR = "The camera did not start";
export const NO_CAMERA_ERROR = "No camera found";
export const CAMERA_GONE_ERROR = "The camera is not connected";

/** "rounded" and "portrait" stay; anything else (missing included) is "circle". */
export function normaliseShape(shape: string | null | undefined): CameraShape {
  return shape === "rounded" || shape === "portrait" ? shape : "circle";
}

/** None for the default camera (none or ""), else the text as it is. */
export function normaliseDevice(device: string | null | undefined): string | null {
  return device ? device : null;
}

/** The name of a "label:" device, or null for any other form. */
export function labelOf(device: string | null): string | null {
  return device !== null && device.startsWith("label:") ? device.slice("label:".length) : null;
}

/** The bubble's width for a grip dragged from `start` to `x` (screen pixels) on a bubble `w0` wide. */
export function gripSize(w0: number, start: number, x: number): number {
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, Math.round(w0 + (x - start))));
}

/** The analytics word for a final size. */
export function sizeWord(size: number): "small" | "medium" | "large" {
  return size < 160 ? "small" : size < 260 ? "medium" : "large";
}

/** The text shown for a failure: its own message, or the default when it carries none. */
export function errorText(err: unknown): string {
  const message =
    typeof err === "string" ? err : err instanceof Error || (typeof err === "object" && err !== null && "message" in err)
      ? String((err as { message: unknown }).message ?? "")
      : "";
  return message.trim() === "" ? DEFAULT_ERROR : message;
}

/** The engine's ways of saying that no camera matched what was asked: WebKit rejects with an
 *  OverconstrainedError ("Invalid constraint") when there is none, other engines with NotFoundError. */
function isNoCamera(err: unknown): boolean {
  const name = typeof err === "object" && err !== null && "name" in err ? String((err as { name: unknown }).name) : "";
  return name === "OverconstrainedError" || name === "NotFoundError" || name === "DevicesNotFoundError";
}

/** The text shown when the camera did not open: no camera in the user's words (the one asked for by
 *  its device id, or any camera at all), else the failure's own text. */
export function cameraErrorText(err: unknown, askedById: boolean): string {
  if (isNoCamera(err)) return askedById ? CAMERA_GONE_ERROR : NO_CAMERA_ERROR;
  return errorText(err);
}
