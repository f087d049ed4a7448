import { describe, expect, it } from "vitest";
import { shortcutLabel } from "../../shell/platform";
import {
  acceleratorFromKey,
  asTab,
  avatarLetter,
  formatGigabytes,
  keepDaysFromText,
  planName,
  storagePercent,
  storageText,
  syncNote,
} from "./model";

const key = (code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("acceleratorFromKey", () => {
  it.each([
    [key("KeyR", { ctrlKey: true, altKey: true }), "Control+Alt+R"],
    [key("Digit5", { metaKey: true, shiftKey: true }), "Shift+Super+5"],
    [key("F5", { metaKey: true, shiftKey: true, ctrlKey: true, altKey: true }), "Control+Alt+Shift+Super+F5"],
    [key("F24", { altKey: true }), "Alt+F24"],
    [key("BracketLeft", { ctrlKey: true }), "Control+BracketLeft"],
    [key("ArrowUp", { ctrlKey: true, shiftKey: true }), "Control+Shift+ArrowUp"],
    [key("KeyR"), null], // a bare letter
    [key("ControlLeft", { ctrlKey: true }), null], // a modifier alone
    [key("F25", { ctrlKey: true }), null],
    [key("Numpad5", { ctrlKey: true }), null],
    [key("IntlBackslash", { altKey: true }), null],
  ])("%o gives %s", (event, expected) => {
    expect(acceleratorFromKey(event)).toBe(expected);
  });

  it("reads in Linux key names", () => {
    expect(shortcutLabel(acceleratorFromKey(key("Digit5", { metaKey: true, shiftKey: true })), "linux")).toBe(
      "Shift+Super+5",
    );
    expect(shortcutLabel("Control+Alt+R", "linux")).toBe("Ctrl+Alt+R");
  });
});

describe("keep-days field", () => {
  it.each([
    ["12.7", 12],
    ["0", 0],
    ["-4", 0],
    ["99999", 3650],
    ["", null], // cleared while typing: nothing is saved
    ["-", null],
    ["1e3", null],
    ["abc", null],
    [" 7 ", 7],
  ])("%j gives %s", (text, days) => {
    expect(keepDaysFromText(text)).toBe(days);
  });
});

describe("storage", () => {
  it.each([
    [2_400_000_000, "2.2"],
    [10 * 1024 ** 3, "10"],
    [0, "0.0"],
    [9.96 * 1024 ** 3, "10.0"],
    [123.4 * 1024 ** 3, "123"],
  ])("%d bytes read %s GB", (bytes, text) => {
    expect(formatGigabytes(bytes)).toBe(text);
  });

  it("uses the singular for one capture and one link", () => {
    const u = { plan: "free", bytes: 2_400_000_000, capBytes: 10 * 1024 ** 3, grabs: 1, activeLinks: 1 };
    expect(storageText(u)).toBe("2.2 GB of 10 GB · 1 capture, 1 live link");
    expect(storageText({ ...u, grabs: 0, activeLinks: 2 })).toBe("2.2 GB of 10 GB · 0 captures, 2 live links");
  });

  it("fills the bar at least 1 % when anything is stored, at most 100 %", () => {
    const u = { plan: "free", bytes: 1, capBytes: 10 * 1024 ** 3, grabs: 1, activeLinks: 0 };
    expect(storagePercent(u)).toBe(1);
    expect(storagePercent({ ...u, bytes: 0 })).toBe(0);
    expect(storagePercent({ ...u, bytes: 20 * 1024 ** 3 })).toBe(100);
  });
});

describe("small rules", () => {
  it("knows the four tabs only", () => {
    expect(asTab("shortcuts")).toBe("shortcuts");
    expect(asTab("nonsense")).toBeNull();
    expect(asTab(null)).toBeNull();
  });
  it("shows plans and avatars", () => {
    expect(planName("PRO")).toEqual({ pro: true, text: "Pro" });
    expect(planName("free")).toEqual({ pro: false, text: "Free" });
    expect(avatarLetter(null, "zoe@example.com")).toBe("Z");
    expect(avatarLetter("  ana ", "x@y")).toBe("A");
  });
  it("words the sync note", () => {
    expect([0, 1, 3].map(syncNote)).toEqual(["Everything already has a link", "Uploading 1 capture", "Uploading 3 captures"]);
  });
});
