// What the welcome window says: the four steps with the user's own shortcuts, and the notes for
// permissions Linux did not give. Pure functions of the snapshot, so tests read the texts directly.
import type { StateView } from "../../bridge";
import { shortcutLabel, type PlatformKind } from "../../shell/platform";

export interface WelcomeStep {
  id: "record" | "pick" | "stop" | "shot";
  name: string;
  text: string;
}

export interface WelcomeTexts {
  title: string;
  lead: string;
  steps: WelcomeStep[];
  /** Notes under the steps (a device the program may not use; screen capture outside X11). */
  notes: string[];
  footer: string;
}

/** A shortcut setting as shown, or null when it is blank. */
function keyOf(setting: string | null | undefined, kind: PlatformKind): string | null {
  return setting == null || setting.trim() === "" ? null : shortcutLabel(setting, kind);
}

const LEADS: Record<PlatformKind, string> = {
  mac: "Klavora lives in the menu bar.",
  linux:
    "Klavora lives in the tray of your panel. If your desktop shows no tray, Klavora still runs: use its shortcuts below.",
  other:
    "Klavora lives in the system tray, at the right end of the taskbar. If you don't see its icon, click the ^ arrow there.",
};

/** The note for the devices the user turned off (Windows wording) or Linux cannot reach. */
export function deviceNote(snapshot: StateView, kind: PlatformKind): string | null {
  const denied = [
    snapshot.microphone_permission === "denied" ? "microphone" : null,
    snapshot.camera_permission === "denied" ? "camera" : null,
  ].filter((d): d is string => d != null);
  if (denied.length === 0) return null;
  const which = denied.join(" and ");
  if (kind === "linux") {
    const fixes = [
      denied.includes("microphone") ? "the microphone needs the sound server (PulseAudio or PipeWire) running" : null,
      denied.includes("camera") ? "the camera needs your user to be allowed to open it (usually the video group)" : null,
    ].filter((f): f is string => f != null);
    return `Klavora cannot use the ${which} right now: ${fixes.join("; ")}.`;
  }
  const pronoun = denied.length === 2 ? "them" : "it";
  return `Windows has the ${which} switched off for desktop apps. Turn ${pronoun} on in Settings, under Privacy & security.`;
}

/** The line shown on Linux when the screen cannot be captured (no X11 session). */
export const NOT_X11_NOTE =
  "Screen capture needs an X11 session. Log out and pick an X11 (Xorg) session on the login screen to record or take screenshots.";

export function welcomeTexts(snapshot: StateView, kind: PlatformKind): WelcomeTexts {
  const s = snapshot.settings;
  const record = keyOf(s?.shortcut_record, kind);
  const pause = keyOf(s?.shortcut_pause, kind);
  const shot = keyOf(s?.shortcut_screenshot, kind);
  const where = "tray";
  const notes: string[] = [];
  if (kind === "linux" && snapshot.permission !== "granted") notes.push(NOT_X11_NOTE);
  const device = deviceNote(snapshot, kind);
  if (device) notes.push(device);
  return {
    title: "Welcome to Klavora",
    lead: LEADS[kind],
    steps: [
      {
        id: "record",
        name: "Start a recording",
        text: record ? `Click the ${where} icon, or press ${record} from anywhere.` : `Click the ${where} icon.`,
      },
      {
        id: "pick",
        name: "Pick what to record",
        text: "The whole screen, a single window, or an area you drag out. Your microphone, your computer's sound, and a camera bubble each have their own switch.",
      },
      {
        id: "stop",
        name: "Stop, and paste the link",
        text:
          (pause ? `${pause} pauses and resumes. ` : "") +
          "When you stop, the share link is already on your clipboard, because the upload runs while you record.",
      },
      {
        id: "shot",
        name: "Take a screenshot",
        text:
          (shot ? `Press ${shot}, or pick Screenshot from the ${where}. ` : `Pick Screenshot from the ${where}. `) +
          "It works the same way, and gets its own link too.",
      },
    ],
    notes,
    footer: "You can come back to this from Settings.",
  };
}
