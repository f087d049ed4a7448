// Platform wording: the words and keys the views show, chosen once at load from the user-agent text.
// macOS gets its own words; Linux desktops (X11) theirs; any other system the generic ones.

export type PlatformKind = "mac" | "linux" | "other";

/** Which wording a user-agent text calls for. */
export function platformOf(userAgent: string): PlatformKind {
  if (userAgent.includes("Mac")) return "mac";
  if (/Linux|X11|CrOS/.test(userAgent)) return "linux";
  return "other";
}

export interface PlatformWords {
  /** Where the app's icon lives: "menu bar", "tray". */
  menuBarWord: string;
  /** The file manager, as in "Show in {word}". */
  fileBrowserWord: string;
  /** Where deleted captures go, as in "Moved to {word}". */
  binWord: string;
  /** The key held in the selection overlay to pick a window (a KeyboardEvent key name). */
  pickModifierKey: "Meta" | "Control";
  /** Shown before a letter in key hints: "⌘" or "Ctrl+". */
  commandGlyph: string;
  /** The system's settings app, as in "open {word}". */
  systemSettingsWord: string;
  /** The command modifier as a word, in hints such as "{key} for a window". */
  commandKeyWord: string;
}

const WORDS: Record<PlatformKind, PlatformWords> = {
  mac: {
    menuBarWord: "menu bar",
    fileBrowserWord: "Finder",
    binWord: "the Trash",
    pickModifierKey: "Meta",
    commandGlyph: "⌘",
    systemSettingsWord: "System Settings",
    commandKeyWord: "⌘",
  },
  linux: {
    menuBarWord: "tray",
    fileBrowserWord: "Files",
    binWord: "the Trash",
    pickModifierKey: "Control",
    commandGlyph: "Ctrl+",
    systemSettingsWord: "Settings",
    commandKeyWord: "Ctrl",
  },
  other: {
    menuBarWord: "system tray",
    fileBrowserWord: "File Explorer",
    binWord: "the Recycle Bin",
    pickModifierKey: "Control",
    commandGlyph: "Ctrl+",
    systemSettingsWord: "Settings",
    commandKeyWord: "Ctrl",
  },
};

export function wordsFor(kind: PlatformKind): PlatformWords {
  return WORDS[kind];
}

const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;

export const platform: PlatformKind = platformOf(userAgent);
export const isMac: boolean = platform === "mac";
export const {
  menuBarWord,
  fileBrowserWord,
  binWord,
  pickModifierKey,
  commandGlyph,
  systemSettingsWord,
  commandKeyWord,
} = wordsFor(platform);

/** Whether the platform's command key (Command on macOS, Control elsewhere) is down. */
export function isCommandKey(event: Pick<KeyboardEvent, "metaKey" | "ctrlKey">, kind: PlatformKind = platform): boolean {
  return kind === "mac" ? event.metaKey : event.ctrlKey;
}

const MAC_MODIFIERS: Record<string, string> = { Control: "⌃", Alt: "⌥", Shift: "⇧", Super: "⌘" };
const OTHER_MODIFIERS: Record<string, string> = { Control: "Ctrl", Alt: "Alt", Shift: "Shift" };

/**
 * The display text of a shortcut setting ("Control+Alt+R"): "⌃⌥R" on macOS, "Ctrl+Alt+R" elsewhere
 * (Super reads "Win" on other systems and "Super" on Linux); a blank setting reads "None".
 */
export function shortcutLabel(accelerator: string | null | undefined, kind: PlatformKind = platform): string {
  if (accelerator == null || accelerator.trim() === "") return "None";
  const parts = accelerator.split("+").map((p) => p.trim());
  const key = (p: string) => (p.length === 1 ? p.toUpperCase() : p);
  if (kind === "mac") {
    const mods = parts.filter((p) => p in MAC_MODIFIERS).map((p) => MAC_MODIFIERS[p]);
    const rest = parts.filter((p) => !(p in MAC_MODIFIERS)).map(key);
    return mods.join("") + rest.join("");
  }
  const superWord = kind === "linux" ? "Super" : "Win";
  return parts
    .map((p) => (p === "Super" ? superWord : p in OTHER_MODIFIERS ? OTHER_MODIFIERS[p] : key(p)))
    .join("+");
}
