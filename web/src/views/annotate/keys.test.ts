import { describe, expect, it } from "vitest";
import { keyCommand, type KeyPress } from "./keys";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctrl = (key: string, more: Partial<KeyPress> = {}) => press(key, { ctrlKey: true, ...more });
const cmd = (key: string, more: Partial<KeyPress> = {}) => press(key, { metaKey: true, ...more });

describe("the annotator's keys on Linux (Ctrl is the command modifier)", () => {
  it.each([
    [ctrl("s"), false, { kind: "save", asCopy: false }],
    [ctrl("S", { shiftKey: true }), false, { kind: "save", asCopy: true }],
    // Saving and history work while a text is typed; copying is left to the field.
    [ctrl("s"), true, { kind: "save", asCopy: false }],
    [ctrl("z"), true, { kind: "undo" }],
    [ctrl("Z", { shiftKey: true }), false, { kind: "redo" }],
    [ctrl("c"), false, { kind: "copy" }],
    [ctrl("c"), true, null],
    // A layout whose letters are not Latin: the physical key decides.
    [ctrl("ы", { code: "KeyS" }), false, { kind: "save", asCopy: false }],
    // The Command (Super) key is not the modifier here.
    [cmd("s"), false, null],
    [press("Escape"), false, { kind: "escape" }],
    [press("Escape"), true, null],
    [press("Delete"), false, { kind: "delete" }],
    [press("Backspace"), false, { kind: "delete" }],
    [press("Backspace"), true, null],
    [press("r"), false, { kind: "tool", tool: "rect" }],
    [press("A", { shiftKey: true }), false, { kind: "tool", tool: "arrow" }],
    [press("v"), false, { kind: "tool", tool: "select" }],
    [press("r"), true, null],
    [press("x"), false, null],
    // A tool key with Ctrl or Alt held is not a tool choice.
    [ctrl("r"), false, null],
    [press("r", { altKey: true }), false, null],
  ] as Array<[KeyPress, boolean, unknown]>)("%j (typing: %s) → %j", (e, typing, want) => {
    expect(keyCommand(e, typing, "linux")).toEqual(want);
  });
});

describe("on macOS Command is the modifier", () => {
  it.each([
    [cmd("s"), { kind: "save", asCopy: false }],
    [cmd("z", { shiftKey: true }), { kind: "redo" }],
    [ctrl("s"), null],
    [cmd("e"), null],
  ] as Array<[KeyPress, unknown]>)("%j → %j", (e, want) => {
    expect(keyCommand(e, false, "mac")).toEqual(want);
  });
});
