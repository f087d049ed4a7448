// The popover's texts that differ by system. macOS asks the user for a Screen Recording permission;
// on Linux (X11) there is nothing to allow: capture works in an X11 session, so the texts say that.
import { commandKeyWord, platform, type PlatformKind, wordsFor } from "../../shell/platform";

export interface PermissionWords {
  needed: string;
  allowButton: string;
  /** The hint before the settings link (macOS), or the whole hint where no settings page exists. */
  hintBefore: (asked: boolean) => string;
  /** Whether the hint carries a link to the system's settings. */
  settingsLink: string | null;
  hintAfter: string;
  relaunchText: string;
}

export function permissionWords(kind: PlatformKind = platform): PermissionWords {
  if (kind === "mac") {
    return {
      needed: "Klavora needs Screen Recording permission before it can capture anything.",
      allowButton: "Allow screen recording",
      hintBefore: (asked) => (asked ? "If macOS didn't ask, " : "macOS asks once. If it doesn't, "),
      settingsLink: `open ${wordsFor(kind).systemSettingsWord}`,
      hintAfter: " and add Klavora under Screen & System Audio Recording, then relaunch.",
      relaunchText: "Screen Recording is allowed. Relaunch Klavora so macOS applies it.",
    };
  }
  return {
    needed: "Klavora can't capture the screen in this session.",
    allowButton: "Check again",
    hintBefore: (asked) =>
      (asked ? "Still no screen to capture. " : "") +
      "Klavora records in an X11 (Xorg) desktop session; Wayland sessions can't be captured. Log in to an X11 session, then relaunch Klavora.",
    settingsLink: null,
    hintAfter: "",
    relaunchText: "Screen capture works now. Relaunch Klavora to start using it.",
  };
}

/** The screenshot button's tooltip. */
export function screenshotTitle(key: string = commandKeyWord): string {
  return `Screenshot: Enter for the whole screen, drag an area, ${key} for a window`;
}
