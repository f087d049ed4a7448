import { describe, expect, it } from "vitest";
import { isCommandKey, platformOf, shortcutLabel, wordsFor } from "./platform";

const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const WEBKITGTK_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36";

describe("platform wording", () => {
  it("picks the wording from the user agent", () => {
    expect(platformOf(MAC_UA)).toBe("mac");
    expect(platformOf(WEBKITGTK_UA)).toBe("linux");
    expect(platformOf(WINDOWS_UA)).toBe("other");
  });

  it.each([
    ["mac", "menu bar", "Finder", "the Trash", "Meta", "⌘"],
    ["linux", "tray", "Files", "the Trash", "Control", "Ctrl+"],
    ["other", "system tray", "File Explorer", "the Recycle Bin", "Control", "Ctrl+"],
  ] as const)("%s says %s, %s, %s", (kind, menuBar, fileBrowser, bin, pickKey, glyph) => {
    const w = wordsFor(kind);
    expect([w.menuBarWord, w.fileBrowserWord, w.binWord, w.pickModifierKey, w.commandGlyph]).toEqual([
      menuBar,
      fileBrowser,
      bin,
      pickKey,
      glyph,
    ]);
  });

  it("the command key is Command on macOS and Control elsewhere", () => {
    const meta = { metaKey: true, ctrlKey: false };
    const ctrl = { metaKey: false, ctrlKey: true };
    expect([isCommandKey(meta, "mac"), isCommandKey(ctrl, "mac")]).toEqual([true, false]);
    expect([isCommandKey(meta, "linux"), isCommandKey(ctrl, "linux")]).toEqual([false, true]);
  });

  it.each([
    ["", "mac", "None"],
    ["   ", "linux", "None"],
    ["Control+Alt+R", "mac", "⌃⌥R"],
    ["Super+Shift+Space", "mac", "⌘⇧Space"],
    ["Control + Alt + r", "mac", "⌃⌥R"],
    ["Control+Alt+R", "linux", "Ctrl+Alt+R"],
    ["Control+Shift+s", "linux", "Ctrl+Shift+S"],
    ["Super+Shift+Space", "linux", "Super+Shift+Space"],
    ["Super+Shift+Space", "other", "Win+Shift+Space"],
    ["Alt+F9", "other", "Alt+F9"],
  ] as const)("shortcutLabel(%j) on %s is %s", (accel, kind, label) => {
    expect(shortcutLabel(accel, kind)).toBe(label);
  });
});
