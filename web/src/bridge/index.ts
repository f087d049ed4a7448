// The backend bridge: the one module through which the views reach the backend. One wrapper per
// command (named after the command in camelCase; `use_suggested_title` is `acceptSuggestedTitle`,
// so it does not read as a React hook), the event subscriptions, closing the page's own window and
// turning file paths into addresses the page may load.
//
// Inside the app every call goes to the shell's `invoke` with the command's name and one argument
// object whose keys are the backend's parameter names. An optional argument the caller leaves out
// is sent as null, never left out. In a plain browser the preview harness answers instead.
//
// Every wrapper but `trackEvent` passes a failure on unchanged: the promise rejects with the
// command's error text.
import { previewCall } from "../preview/harness";
import type { ShellApi } from "../shell/api";
import { shellListen, type Unsubscribe } from "../shell/events";
import { addLocalStateListener } from "./localState";
import type {
  Brand,
  CameraShape,
  CaptureItem,
  DeviceKind,
  DeviceList,
  DevicePermission,
  HudMessage,
  OverlayWindow,
  PermissionStatus,
  PrompterChanges,
  PrompterDoc,
  PrompterKey,
  RecordOptionName,
  Region,
  Settings,
  StateView,
  Usage,
} from "./types";

export type { Unsubscribe } from "../shell/events";
export type * from "./types";

/** True when the page runs inside the app (the shell injected its interface); fixed at load. */
export const hasShellBridge: boolean = typeof window !== "undefined" && window.__KLAVORA__ != null;

function shell(): ShellApi {
  // hasShellBridge was true at load, and the shell never removes its interface.
  return window.__KLAVORA__ as ShellApi;
}

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (hasShellBridge) return shell().invoke(cmd, args) as Promise<T>;
  return previewCall(cmd, args) as Promise<T>;
}

/** Binary data leaves the page as a plain array of byte values (a JSON array of numbers). */
function byteArray(bytes: Uint8Array | readonly number[]): number[] {
  return Array.from(bytes);
}

// Application core.
export const getState = () => call<StateView>("get_state");
export const shortcutStatus = () => call<string[]>("shortcut_status");
export const pickFolder = (start?: string | null) => call<string | null>("pick_folder", { start: start ?? null });
export const setSettings = (settings: Settings) => call<null>("set_settings", { settings });
/** Opens a page of the web site in the browser; no path opens its front page. */
export const openSite = (path?: string | null) => call<null>("open_site", { path: path ?? null });
export const relaunch = () => call<never>("relaunch");
export const quitApp = () => call<never>("quit_app");

// Permissions and devices.
export const requestPermission = () => call<PermissionStatus>("request_permission");
export const openScreenRecordingSettings = () => call<null>("open_screen_recording_settings");
export const listInputDevices = (kind: DeviceKind) => call<DeviceList>("list_input_devices", { kind });
export const requestDevicePermission = (kind: DeviceKind) =>
  call<DevicePermission>("request_device_permission", { kind });
export const setInputDevice = (kind: DeviceKind, id?: string | null) =>
  call<null>("set_input_device", { kind, id: id ?? null });

// Capture library and uploads.
export const openItem = (id: string) => call<null>("open_item", { id });
export const revealItem = (id: string) => call<null>("reveal_item", { id });
export const copyItemPath = (id: string) => call<null>("copy_item_path", { id });
export const copyItemLink = (id: string) => call<null>("copy_item_link", { id });
export const openItemLink = (id: string) => call<null>("open_item_link", { id });
export const renameItem = (id: string, name: string) => call<CaptureItem>("rename_item", { id, name });
export const acceptSuggestedTitle = (id: string) => call<CaptureItem>("use_suggested_title", { id });
export const moveItem = (id: string, brandId: string) => call<null>("move_item", { id, brandId });
export const deleteItem = (id: string) => call<null>("delete_item", { id });
export const openCaptureFolder = () => call<null>("open_capture_folder");
export const uploadItem = (id: string) => call<null>("upload_item", { id });
export const syncNow = () => call<number>("sync_now");
export const copyRemoteLink = (id: string) => call<null>("copy_remote_link", { id });
export const openRemoteLink = (id: string) => call<null>("open_remote_link", { id });

// Recording and capture control.
export const startRecording = () => call<null>("start_recording");
export const stopRecording = () => call<CaptureItem>("stop_recording");
export const pauseRecording = () => call<null>("pause_recording");
export const resumeRecording = () => call<null>("resume_recording");
export const restartRecording = () => call<null>("restart_recording");
export const countdownDone = () => call<null>("countdown_done");
export const cancelCountdown = () => call<null>("cancel_countdown");
export const beginScreenshot = () => call<null>("begin_screenshot");
export const listOverlayWindows = () => call<OverlayWindow[]>("list_overlay_windows");
export const finishSelection = (region: Region, label?: string | null) =>
  call<CaptureItem>("finish_selection", { region, label: label ?? null });
/** `region` null records the whole screen. */
export const finishSelectionRecord = (region?: Region | null, label?: string | null) =>
  call<null>("finish_selection_record", { region: region ?? null, label: label ?? null });
export const cancelSelection = () => call<null>("cancel_selection");
export const setRecordOption = (name: RecordOptionName, value: boolean) =>
  call<null>("set_record_option", { name, value });
export const openAnnotator = (id: string) => call<null>("open_annotator", { id });
export const saveAnnotation = (id: string, bytes: Uint8Array | readonly number[], asCopy: boolean) =>
  call<CaptureItem>("save_annotation", { id, bytes: byteArray(bytes), asCopy });
export const copyPngToClipboard = (bytes: Uint8Array | readonly number[]) =>
  call<null>("copy_png_to_clipboard", { bytes: byteArray(bytes) });

// Windows, notices, camera and teleprompter.
export const getHud = () => call<HudMessage | null>("get_hud");
export const hideHud = () => call<null>("hide_hud");
export const openPreferences = (tab?: string | null) => call<null>("open_preferences", { tab: tab ?? null });
export const openOnboarding = () => call<null>("open_onboarding");
export const finishOnboarding = () => call<null>("finish_onboarding");
export const setCamera = (on: boolean) => call<null>("set_camera", { on });
export const pinCamera = (region?: Region | null) => call<null>("pin_camera", { region: region ?? null });
export const setCameraShape = (shape: CameraShape) => call<null>("set_camera_shape", { shape });
/** The backend takes a whole number of points. */
export const resizeCamera = (size: number) => call<null>("resize_camera", { size: Math.round(size) });
export const getPrompter = () => call<PrompterDoc>("get_prompter");
/** Fields left out stay as they are (sent as null). */
export const savePrompter = (changes: PrompterChanges) =>
  call<null>("save_prompter", {
    script: changes.script ?? null,
    speed: changes.speed ?? null,
    size: changes.size ?? null,
    autoplay: changes.autoplay ?? null,
  });
export const openPrompter = () => call<null>("open_prompter");

// Account, brands and analytics.
export const signIn = () => call<null>("sign_in");
export const signOut = () => call<null>("sign_out");
export const accountUsage = () => call<Usage | null>("account_usage");
export const setRecordBrand = (id: string) => call<null>("set_record_brand", { id });
export const refreshBrands = () => call<Brand[]>("refresh_brands");

/**
 * Reports a product-usage event. Fire and forget: sent only inside the app, every failure is
 * swallowed, and there is nothing to wait on.
 */
export function trackEvent(name: string, props?: Record<string, unknown> | null): void {
  if (!hasShellBridge) return;
  try {
    shell()
      .invoke("track_event", { name, props: props ?? null })
      .catch(() => {});
  } catch {
    // A shell that throws instead of rejecting must not break the caller either.
  }
}

// Event subscriptions. Each resolves with its unsubscribe function.

/** "state": the whole StateView after every change. In the browser preview: the harness's changes. */
export function onState(handler: (state: StateView) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<StateView>("state", handler);
  return Promise.resolve(addLocalStateListener(handler));
}

const nothing: Unsubscribe = () => {};

/** "hud": a new notice. Never fires in the browser preview. */
export function onHud(handler: (hud: HudMessage) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<HudMessage>("hud", handler);
  return Promise.resolve(nothing);
}

/** "heartbeat": about once an hour while signed in. Never fires in the browser preview. */
export function onHeartbeat(handler: () => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<unknown>("heartbeat", () => handler());
  return Promise.resolve(nothing);
}

/** "prompter-key": a teleprompter shortcut. Never fires in the browser preview. */
export function onPrompterKey(handler: (key: PrompterKey) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<PrompterKey>("prompter-key", handler);
  return Promise.resolve(nothing);
}

/**
 * Closes the page's own window (the annotator). The shell's window script is loaded on first use;
 * in a plain browser this does nothing.
 */
export async function closeOwnWindow(): Promise<void> {
  if (!hasShellBridge) return;
  const { closeCurrentWindow } = await import("../shell/window");
  await closeCurrentWindow();
}

/** An address for a local file (thumbnail, screenshot) through the shell's "asset" protocol. */
export function fileSrc(path: string): string {
  if (hasShellBridge) return shell().convertFileSrc(path, "asset");
  // The same form as the shell's; a plain browser cannot load it, and the picture stays blank.
  return `asset://localhost/${encodeURIComponent(path)}`;
}
