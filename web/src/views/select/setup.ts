// What the record setup bar works out from the overlay's state: size presets, the note beside the
// bar, the device menus' texts and the pointer effects' title. Pure functions, read by the store,
// the drawing and the tests.
import type { DeviceKind, DeviceList, StateView } from "../../bridge";
import type { PlatformKind } from "../../shell/platform";
import { clampRect, wholeScreen, type Rect, type Viewport } from "./geometry";

export interface SizePreset {
  label: string;
  width: number;
  height: number;
}

/** Recording sizes in device pixels, in menu order. */
export const SIZE_PRESETS: readonly SizePreset[] = [
  { label: "1920 × 1080", width: 1920, height: 1080 },
  { label: "1280 × 720", width: 1280, height: 720 },
  { label: "1080 × 1080", width: 1080, height: 1080 },
  { label: "1024 × 768", width: 1024, height: 768 },
];

/**
 * The area a size preset gives: the preset's device pixels in CSS pixels (at most the viewport),
 * centred where the current area is centred (the viewport's centre without one), kept on screen.
 */
export function presetRect(preset: Pick<SizePreset, "width" | "height">, ratio: number, current: Rect | null, view: Viewport): Rect {
  const r = ratio > 0 ? ratio : 1;
  const a = Math.min(preset.width / r, view.width);
  const b = Math.min(preset.height / r, view.height);
  const around = current ?? wholeScreen(view);
  const cx = around.x + around.width / 2;
  const cy = around.y + around.height / 2;
  return clampRect({ x: cx - a / 2, y: cy - b / 2, width: a, height: b }, view);
}

/** The note beside the bar: 44 px over it when there is room, else 52 px under it. */
export function notePosition(bar: { left: number; top: number }): { left: number; top: number } {
  return { left: bar.left, top: bar.top > 52 ? bar.top - 44 : bar.top + 52 };
}

export interface AccountNote {
  text: string;
  button: string;
}

/** The note for a signed-out user, or none (no snapshot yet, signed in, or a client key set). */
export function accountNote(snapshot: StateView | null): AccountNote | null {
  if (snapshot == null || snapshot.account != null) return null;
  if (snapshot.needs_signin === true) return { text: "Signed out. Recordings are saved locally.", button: "Sign in" };
  if ((snapshot.settings?.client_token ?? "") === "") {
    return {
      text: "Recordings are saved on this computer. Create a free account to share them as links.",
      button: "Create a free account",
    };
  }
  return null;
}

const capital = (kind: string) => kind.charAt(0).toUpperCase() + kind.slice(1);

/** What a device menu says when the system keeps the device from the program. */
export function deniedText(kind: DeviceKind, platform: PlatformKind): string {
  const Kind = capital(kind);
  if (platform === "mac") {
    return `${Kind} access is off for Klavora. Turn it on in System Settings, Privacy & Security, ${Kind}.`;
  }
  if (platform === "linux") {
    return kind === "microphone"
      ? "Microphone access is off for Klavora. Check that the sound server (PulseAudio or PipeWire) is running and that a microphone shows in Settings, Sound."
      : "Camera access is off for Klavora. Your user needs permission to open the camera (usually membership of the video group).";
  }
  return `${Kind} access is off for desktop apps. Turn it on in Settings, Privacy & security, ${Kind}, under "Let desktop apps access your ${kind}".`;
}

export type MenuEntry = { id: string | null; name: string; on: boolean };

/** What an open device menu shows: a line of text, or the entries to choose from. */
export function deviceMenuContent(list: DeviceList | null, kind: DeviceKind, platform: PlatformKind): string | MenuEntry[] {
  if (list == null) return "Looking…";
  if (list.permission === "denied") return deniedText(kind, platform);
  if (list.devices.length === 0) return "Nothing plugged in.";
  return [
    { id: null, name: "System default", on: list.selected == null },
    ...list.devices.map((d) => ({ id: d.id, name: d.name, on: d.id === list.selected })),
  ];
}

/** The pointer effects switch's title: the effects that are on, or that none is. */
export function pointerTitle(trails: boolean, highlight: boolean): string {
  const on = [trails ? "trails" : null, highlight ? "highlight" : null].filter((e) => e != null);
  return on.length === 0 ? "Pointer effects off" : `Pointer: ${on.join(" and ")}`;
}
