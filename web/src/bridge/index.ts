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
//
// The preview harness is loaded only when the shell is missing (a dynamic import), and only in the
// development server and preview builds: the program's own build carries none of its sample data.
import { SHELL_COMMANDS, type ShellApi } from "../shell/api";
import { shellListen, type Unsubscribe } from "../shell/events";
import type { CommandAnswer, CommandArgs, CommandName } from "./commands";
import { addLocalStateListener } from "./localState";
import { withRecording } from "./recordingTicks";
import type {
  CameraShape,
  DeviceKind,
  HudMessage,
  PrompterChanges,
  PrompterKey,
  RecordOptionName,
  RecordingStatus,
  Region,
  Settings,
  StateView,
} from "./types";

export type { Unsubscribe } from "../shell/events";
export type * from "./types";
export type { CommandAnswer, CommandArgs, CommandName, Commands } from "./commands";

/** True when the page runs inside the app (the shell injected its interface); fixed at load. */
export const hasShellBridge: boolean = typeof window !== "undefined" && window.__KLAVORA__ != null;

function shell(): ShellApi {
  // hasShellBridge was true at load, and the shell never removes its interface.
  return window.__KLAVORA__ as ShellApi;
}

/** What a command answers in a plain browser when this build has no preview harness. */
export const NO_SHELL_TEXT = "This window works only inside the Klavora app.";

type Harness = typeof import("../preview/harness");
let harness: Promise<Harness> | null = null;

/** The preview harness, loaded on first use; none in the program's own build. */
function loadHarness(): Promise<Harness> | null {
  if (!__KLAVORA_PREVIEW__) return null;
  harness ??= import("../preview/harness");
  return harness;
}

/** Calls a command by name; commands without arguments take none, the others their argument object. */
function call<K extends CommandName>(
  cmd: K,
  ...rest: CommandArgs<K> extends Record<string, never> ? [] : [CommandArgs<K>]
): Promise<CommandAnswer<K>> {
  const args: Record<string, unknown> = rest[0] ?? {};
  if (hasShellBridge) return shell().invoke(cmd, args) as Promise<CommandAnswer<K>>;
  const loading = loadHarness();
  if (!loading) return Promise.reject(NO_SHELL_TEXT);
  return loading.then((h) => h.previewMock().call(cmd, args)) as Promise<CommandAnswer<K>>;
}

/**
 * The browser preview's answer to an update check: the version given by the page's `update`
 * parameter, or none. Always none inside the app and in the program's own build.
 */
export async function previewUpdateCheck(): Promise<{ version: string } | null> {
  if (hasShellBridge) return null;
  const loading = loadHarness();
  if (!loading) return null;
  const version = (await loading).previewMock().updateVersion();
  return version == null ? null : { version };
}

/** Binary data leaves the page as a plain array of byte values (a JSON array of numbers). */
function byteArray(bytes: Uint8Array | readonly number[]): number[] {
  return Array.from(bytes);
}

// Application core.

/**
 * The last whole state this page saw (a get_state answer or a "state" event): what the recording
 * clock's "recording-status" ticks are laid over.
 */
let lastState: StateView | null = null;

export const getState = () =>
  call("get_state").then((s) => {
    lastState = s;
    return s;
  });
export const shortcutStatus = () => call("shortcut_status");
/**
 * The folder chooser, as a dialog of the preferences window: it opens at `start`, else at the folder in
 * use now for the setting `folder` (which also gives it its title).
 */
export const pickFolder = (start?: string | null, folder?: "movies_dir" | "pictures_dir" | null) =>
  call("pick_folder", { start: start ?? null, folder: folder ?? null });
export const setSettings = (settings: Settings) => call("set_settings", { settings });
/** Opens a page of the web site in the browser; no path opens its front page. */
export const openSite = (path?: string | null) => call("open_site", { path: path ?? null });
export const relaunch = () => call("relaunch");
export const quitApp = () => call("quit_app");

// Permissions and devices.
export const requestPermission = () => call("request_permission");
export const openScreenRecordingSettings = () => call("open_screen_recording_settings");
export const listInputDevices = (kind: DeviceKind) => call("list_input_devices", { kind });
export const requestDevicePermission = (kind: DeviceKind) =>
  call("request_device_permission", { kind });
export const setInputDevice = (kind: DeviceKind, id?: string | null) =>
  call("set_input_device", { kind, id: id ?? null });

// Capture library and uploads.
export const openItem = (id: string) => call("open_item", { id });
export const revealItem = (id: string) => call("reveal_item", { id });
export const copyItemPath = (id: string) => call("copy_item_path", { id });
export const copyItemLink = (id: string) => call("copy_item_link", { id });
export const openItemLink = (id: string) => call("open_item_link", { id });
export const renameItem = (id: string, name: string) => call("rename_item", { id, name });
export const acceptSuggestedTitle = (id: string) => call("use_suggested_title", { id });
export const moveItem = (id: string, brandId: string) => call("move_item", { id, brandId });
export const deleteItem = (id: string) => call("delete_item", { id });
export const openCaptureFolder = () => call("open_capture_folder");
export const uploadItem = (id: string) => call("upload_item", { id });
export const syncNow = () => call("sync_now");
export const copyRemoteLink = (id: string) => call("copy_remote_link", { id });
export const openRemoteLink = (id: string) => call("open_remote_link", { id });

// Recording and capture control.
export const startRecording = () => call("start_recording");
export const stopRecording = () => call("stop_recording");
export const pauseRecording = () => call("pause_recording");
export const resumeRecording = () => call("resume_recording");
export const restartRecording = () => call("restart_recording");
export const countdownDone = () => call("countdown_done");
export const cancelCountdown = () => call("cancel_countdown");
export const beginScreenshot = () => call("begin_screenshot");
export const listOverlayWindows = () => call("list_overlay_windows");
export const finishSelection = (region: Region, label?: string | null) =>
  call("finish_selection", { region, label: label ?? null });
/** `region` null records the whole screen. */
export const finishSelectionRecord = (region?: Region | null, label?: string | null) =>
  call("finish_selection_record", { region: region ?? null, label: label ?? null });
export const cancelSelection = () => call("cancel_selection");
export const setRecordOption = (name: RecordOptionName, value: boolean) =>
  call("set_record_option", { name, value });
export const openAnnotator = (id: string) => call("open_annotator", { id });
export const saveAnnotation = (id: string, bytes: Uint8Array | readonly number[], asCopy: boolean) =>
  call("save_annotation", { id, bytes: byteArray(bytes), asCopy });
export const copyPngToClipboard = (bytes: Uint8Array | readonly number[]) =>
  call("copy_png_to_clipboard", { bytes: byteArray(bytes) });

// Windows, notices, camera and teleprompter.
export const getHud = () => call("get_hud");
export const hideHud = () => call("hide_hud");
export const openPreferences = (tab?: string | null) => call("open_preferences", { tab: tab ?? null });
export const openOnboarding = () => call("open_onboarding");
export const finishOnboarding = () => call("finish_onboarding");
export const setCamera = (on: boolean) => call("set_camera", { on });
export const pinCamera = (region?: Region | null) => call("pin_camera", { region: region ?? null });
export const setCameraShape = (shape: CameraShape) => call("set_camera_shape", { shape });
/** The backend takes a whole number of points. */
export const resizeCamera = (size: number) => call("resize_camera", { size: Math.round(size) });
export const getPrompter = () => call("get_prompter");
/** Fields left out stay as they are (sent as null). */
export const savePrompter = (changes: PrompterChanges) =>
  call("save_prompter", {
    script: changes.script ?? null,
    speed: changes.speed ?? null,
    size: changes.size ?? null,
    autoplay: changes.autoplay ?? null,
  });
export const openPrompter = () => call("open_prompter");

// Account, brands and analytics.
export const signIn = () => call("sign_in");
export const signOut = () => call("sign_out");
export const accountUsage = () => call("account_usage");
export const setRecordBrand = (id: string) => call("set_record_brand", { id });
export const refreshBrands = () => call("refresh_brands");

/**
 * Reports a product-usage event. Fire and forget: sent only inside the app, every failure is
 * swallowed, and there is nothing to wait on.
 */
export function trackEvent(name: string, props?: Record<string, unknown> | null): void {
  if (!hasShellBridge) return;
  try {
    const args: CommandArgs<"track_event"> = { name, props: props ?? null };
    shell()
      .invoke("track_event" satisfies CommandName, args)
      .catch(() => {});
  } catch {
    // A shell that throws instead of rejecting must not break the caller either.
  }
}

// Event subscriptions. Each resolves with its unsubscribe function.

/** "state": the whole StateView after every change. In the browser preview: the harness's changes. */
export function onState(handler: (state: StateView) => void): Promise<Unsubscribe> {
  if (!hasShellBridge) return Promise.resolve(addLocalStateListener(handler));
  const whole = shellListen<StateView>("state", (s) => {
    lastState = s;
    handler(s);
  });
  // While recording, the backend sends only the recording's status once a second; the views get it
  // as a state (the last whole one with this recording member), the same as when it came whole.
  const ticks = shellListen<RecordingStatus>("recording-status", (recording) => {
    const laid = withRecording(lastState, recording);
    if (laid) handler(laid);
  });
  return Promise.all([whole, ticks]).then(
    ([stopWhole, stopTicks]) =>
      () => {
        stopWhole();
        stopTicks();
      },
    async (err: unknown) => {
      // One listen failed: let the other go too, and report the failure.
      for (const p of [whole, ticks]) await p.then((stop) => stop(), () => {});
      throw err;
    },
  );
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

/** "prefs-tab": the preferences asked for again on a tab (any text). Never fires in the browser preview. */
export function onPrefsTab(handler: (tab: string) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<string>("prefs-tab", handler);
  return Promise.resolve(nothing);
}

/** "check-updates": the tray's "Check for updates…". Never fires in the browser preview. */
export function onCheckUpdates(handler: () => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<unknown>("check-updates", () => handler());
  return Promise.resolve(nothing);
}

/** "prompter-key": a teleprompter shortcut. Never fires in the browser preview. */
export function onPrompterKey(handler: (key: PrompterKey) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<PrompterKey>("prompter-key", handler);
  return Promise.resolve(nothing);
}

/** "camera-shape": the camera bubble's shape, from the backend. Never fires in the browser preview. */
export function onCameraShape(handler: (shape: string) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<string>("camera-shape", handler);
  return Promise.resolve(nothing);
}

/** "camera-device": the chosen camera ("" for the default). Never fires in the browser preview. */
export function onCameraDevice(handler: (device: string) => void): Promise<Unsubscribe> {
  if (hasShellBridge) return shellListen<string>("camera-device", handler);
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

/**
 * A press on a drag region (the toolbar's pill): the window manager moves the page's own window with
 * the pointer. In a plain browser this does nothing.
 */
export async function startWindowDrag(): Promise<void> {
  if (!hasShellBridge) return;
  await shell().invoke(SHELL_COMMANDS.startDragging);
}

/** An address for a local file (thumbnail, screenshot) through the shell's "asset" protocol. */
export function fileSrc(path: string): string {
  if (hasShellBridge) return shell().convertFileSrc(path, "asset");
  // The same form as the shell's; a plain browser cannot load it, and the picture stays blank.
  return `asset://localhost/${encodeURIComponent(path)}`;
}
