// The preferences' pure rules: shortcut recording from key events, the keep-days field, the storage
// line, the tab names.
import type { Usage } from "../../bridge";

export const TABS = ["general", "behavior", "shortcuts", "account"] as const;
export type Tab = (typeof TABS)[number];

/** One of the four tabs, or null for any other text. */
export function asTab(name: unknown): Tab | null {
  return typeof name === "string" && (TABS as readonly string[]).includes(name) ? (name as Tab) : null;
}

const NAMED_KEYS = new Set([
  "Space", "Enter", "Tab", "Backspace", "Delete", "Home", "End", "PageUp", "PageDown",
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal", "Comma", "Period",
  "Slash", "Backslash", "Semicolon", "Quote", "BracketLeft", "BracketRight", "Backquote",
]);

/** The key part of an accelerator from a physical key code ("KeyR" → "R"), or null for any other key. */
export function keyFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return NAMED_KEYS.has(code) ? code : null;
}

export type KeyInput = Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

/**
 * The accelerator a key press records: the held modifiers in the order Control, Alt, Shift, Super
 * (the Super/Windows key arrives as `metaKey`) and the key, joined by "+"; null without a modifier or
 * without a usable key.
 */
export function acceleratorFromKey(e: KeyInput): string | null {
  const mods = [e.ctrlKey && "Control", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Super"].filter(
    (m): m is string => typeof m === "string",
  );
  if (mods.length === 0) return null;
  const key = keyFromCode(e.code);
  if (key == null) return null;
  return [...mods, key].join("+");
}

/** Gigabytes (1024³ bytes): one decimal below 10, else whole. */
export function formatGigabytes(bytes: number): string {
  const g = bytes / 1024 ** 3;
  return g < 10 ? g.toFixed(1) : String(Math.round(g));
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The storage line of the Account tab. */
export function storageText(u: Usage): string {
  return `${formatGigabytes(u.bytes)} GB of ${formatGigabytes(u.capBytes)} GB · ${plural(u.grabs, "capture")}, ${plural(u.activeLinks, "live link")}`;
}

/** The storage bar's fill in percent: at least 1 when anything is stored, at most 100. */
export function storagePercent(u: Usage): number {
  const pct = u.capBytes > 0 ? (u.bytes / u.capBytes) * 100 : u.bytes > 0 ? 100 : 0;
  return Math.min(100, Math.max(u.bytes > 0 ? 1 : 0, pct));
}

/**
 * The keep-days field's text as a setting, or null while it is not a number yet (an empty field, a
 * lone "-"): typing never stores 0 on the way to another number. Whole days, 0 to 3650.
 */
export function keepDaysFromText(text: string): number | null {
  const t = text.trim();
  if (t === "" || !/^-?\d*(\.\d*)?$/.test(t) || t === "-" || t === "." || t === "-.") return null;
  const n = Math.floor(Number(t));
  if (!Number.isFinite(n)) return null;
  return Math.min(3650, Math.max(0, n));
}

/** The plan shown: the usage's once known, else the account's; "Pro" in any letter case is the tag. */
export function planName(plan: string): { pro: boolean; text: string } {
  if (plan.toLowerCase() === "pro") return { pro: true, text: "Pro" };
  return { pro: false, text: plan.charAt(0).toUpperCase() + plan.slice(1) };
}

/** The avatar letter: the first character of the trimmed name, else of the e-mail, upper-cased. */
export function avatarLetter(name: string | null, email: string): string {
  const base = name != null && name.trim() !== "" ? name.trim() : email.trim();
  return Array.from(base)[0]?.toUpperCase() ?? "?";
}

/** The note after "Sync now". */
export function syncNote(n: number): string {
  if (n === 0) return "Everything already has a link";
  return n === 1 ? "Uploading 1 capture" : `Uploading ${n} captures`;
}
