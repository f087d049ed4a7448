// The annotator's keys: what a key press asks for, given whether it comes from a text field.
// The command modifier is Ctrl on Linux (Command on macOS).
import { isCommandKey, platform, type PlatformKind } from "../../shell/platform";
import { toolForKey, type ToolId } from "./model";

export type KeyCommand =
  | { kind: "save"; asCopy: boolean }
  | { kind: "copy" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "escape" }
  | { kind: "delete" }
  | { kind: "tool"; tool: ToolId };

export type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"> & { code?: string };

/** The letter a key press stands for: its own character, else the physical key's (other layouts). */
function letterOf(e: KeyPress): string {
  if (e.key.length === 1 && /[a-z]/i.test(e.key)) return e.key.toLowerCase();
  const m = /^Key([A-Z])$/.exec(e.code ?? "");
  return m ? m[1].toLowerCase() : "";
}

/** What a key press asks the annotator for; none leaves it to the page (or to the text field). */
export function keyCommand(e: KeyPress, typing: boolean, kind: PlatformKind = platform): KeyCommand | null {
  const letter = letterOf(e);
  if (isCommandKey(e, kind)) {
    if (letter === "s") return { kind: "save", asCopy: e.shiftKey };
    if (letter === "c" && !typing) return { kind: "copy" };
    if (letter === "z") return e.shiftKey ? { kind: "redo" } : { kind: "undo" };
  }
  if (typing) return null;
  if (e.key === "Escape") return { kind: "escape" };
  if (e.key === "Backspace" || e.key === "Delete") return { kind: "delete" };
  if (e.metaKey || e.ctrlKey || e.altKey) return null;
  const tool = toolForKey(letter);
  return tool ? { kind: "tool", tool } : null;
}
