// The teleprompter's numbers: how fast the script scrolls, the bounds of speed and size, and how far
// one step moves the reading area.

export const MIN_SPEED = 1;
export const MAX_SPEED = 10;
export const MIN_SIZE = 16;
export const MAX_SIZE = 96;
/** A script edit is saved this long after the last keystroke. */
export const SAVE_DELAY_MS = 400;
/** The text's line height, as a multiple of its size. */
export const LINE_HEIGHT = 1.45;
/** The longest step between two animation frames that scrolling honours, in seconds. */
export const MAX_FRAME_STEP_S = 0.1;

/** Pixels per second at a speed (1..10) and a text size (px): 46 px/s at the defaults (4, 34). */
export function scrollRate(speed: number, size: number): number {
  return ((10 + 9 * speed) * size) / 34;
}

export const clampSpeed = (speed: number) => Math.min(MAX_SPEED, Math.max(MIN_SPEED, speed));
export const clampSize = (size: number) => Math.min(MAX_SIZE, Math.max(MIN_SIZE, size));

/** One step of the arrow keys: two lines of text. */
export const stepPixels = (size: number) => size * LINE_HEIGHT * 2;

export const isBlank = (script: string) => script.trim() === "";
