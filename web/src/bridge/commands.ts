// The backend's commands as the views reach them: each name with its argument object (keys are the
// backend's parameter names) and its answer. The wrappers in index.ts can only call the names and
// send the arguments declared here, and the contract test (contract.test.ts) checks this table
// against the command table the backend writes at build time: a command or argument on one side
// only fails the tests.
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
  PrompterDoc,
  RecordOptionName,
  Region,
  Settings,
  StateView,
  Usage,
} from "./types";

type NoArgs = Record<string, never>;
type Id = { id: string };

export interface Commands {
  // Application core.
  get_state: { args: NoArgs; answer: StateView };
  shortcut_status: { args: NoArgs; answer: string[] };
  pick_folder: { args: { start: string | null; folder: "movies_dir" | "pictures_dir" | null }; answer: string | null };
  set_settings: { args: { settings: Settings }; answer: null };
  open_site: { args: { path: string | null }; answer: null };
  relaunch: { args: NoArgs; answer: never };
  quit_app: { args: NoArgs; answer: never };
  // Permissions and devices.
  request_permission: { args: NoArgs; answer: PermissionStatus };
  open_screen_recording_settings: { args: NoArgs; answer: null };
  list_input_devices: { args: { kind: DeviceKind }; answer: DeviceList };
  request_device_permission: { args: { kind: DeviceKind }; answer: DevicePermission };
  set_input_device: { args: { kind: DeviceKind; id: string | null }; answer: null };
  // Capture library and uploads.
  open_item: { args: Id; answer: null };
  reveal_item: { args: Id; answer: null };
  copy_item_path: { args: Id; answer: null };
  copy_item_link: { args: Id; answer: null };
  open_item_link: { args: Id; answer: null };
  rename_item: { args: { id: string; name: string }; answer: CaptureItem };
  use_suggested_title: { args: Id; answer: CaptureItem };
  move_item: { args: { id: string; brandId: string }; answer: null };
  delete_item: { args: Id; answer: null };
  open_capture_folder: { args: NoArgs; answer: null };
  upload_item: { args: Id; answer: null };
  sync_now: { args: NoArgs; answer: number };
  copy_remote_link: { args: Id; answer: null };
  open_remote_link: { args: Id; answer: null };
  // Recording and capture control.
  start_recording: { args: NoArgs; answer: null };
  stop_recording: { args: NoArgs; answer: CaptureItem };
  pause_recording: { args: NoArgs; answer: null };
  resume_recording: { args: NoArgs; answer: null };
  restart_recording: { args: NoArgs; answer: null };
  countdown_done: { args: NoArgs; answer: null };
  cancel_countdown: { args: NoArgs; answer: null };
  begin_screenshot: { args: NoArgs; answer: null };
  list_overlay_windows: { args: NoArgs; answer: OverlayWindow[] };
  finish_selection: { args: { region: Region; label: string | null }; answer: CaptureItem };
  finish_selection_record: { args: { region: Region | null; label: string | null }; answer: null };
  cancel_selection: { args: NoArgs; answer: null };
  set_record_option: { args: { name: RecordOptionName; value: boolean }; answer: null };
  open_annotator: { args: Id; answer: null };
  save_annotation: { args: { id: string; bytes: number[]; asCopy: boolean }; answer: CaptureItem | null };
  copy_png_to_clipboard: { args: { bytes: number[] }; answer: null };
  // Windows, notices, camera and teleprompter.
  get_hud: { args: NoArgs; answer: HudMessage | null };
  hide_hud: { args: NoArgs; answer: null };
  open_preferences: { args: { tab: string | null }; answer: null };
  open_onboarding: { args: NoArgs; answer: null };
  finish_onboarding: { args: NoArgs; answer: null };
  set_camera: { args: { on: boolean }; answer: null };
  pin_camera: { args: { region: Region | null }; answer: null };
  set_camera_shape: { args: { shape: CameraShape }; answer: null };
  resize_camera: { args: { size: number }; answer: null };
  get_prompter: { args: NoArgs; answer: PrompterDoc };
  save_prompter: {
    args: { script: string | null; speed: number | null; size: number | null; autoplay: boolean | null };
    answer: null;
  };
  open_prompter: { args: NoArgs; answer: null };
  // Account, brands and analytics.
  sign_in: { args: NoArgs; answer: null };
  sign_out: { args: NoArgs; answer: null };
  account_usage: { args: NoArgs; answer: Usage | null };
  set_record_brand: { args: Id; answer: null };
  refresh_brands: { args: NoArgs; answer: Brand[] };
  track_event: { args: { name: string; props: Record<string, unknown> | null }; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandAnswer<K extends CommandName> = Commands[K]["answer"];

/**
 * Every command the views call, with its argument keys in the backend's parameter order. TypeScript
 * holds this list to the `Commands` table; the contract test holds it to the backend's.
 */
export const COMMAND_ARGS: { readonly [K in CommandName]: ReadonlyArray<keyof CommandArgs<K>> } = {
  get_state: [],
  shortcut_status: [],
  pick_folder: ["start", "folder"],
  set_settings: ["settings"],
  open_site: ["path"],
  relaunch: [],
  quit_app: [],
  request_permission: [],
  open_screen_recording_settings: [],
  list_input_devices: ["kind"],
  request_device_permission: ["kind"],
  set_input_device: ["kind", "id"],
  open_item: ["id"],
  reveal_item: ["id"],
  copy_item_path: ["id"],
  copy_item_link: ["id"],
  open_item_link: ["id"],
  rename_item: ["id", "name"],
  use_suggested_title: ["id"],
  move_item: ["id", "brandId"],
  delete_item: ["id"],
  open_capture_folder: [],
  upload_item: ["id"],
  sync_now: [],
  copy_remote_link: ["id"],
  open_remote_link: ["id"],
  start_recording: [],
  stop_recording: [],
  pause_recording: [],
  resume_recording: [],
  restart_recording: [],
  countdown_done: [],
  cancel_countdown: [],
  begin_screenshot: [],
  list_overlay_windows: [],
  finish_selection: ["region", "label"],
  finish_selection_record: ["region", "label"],
  cancel_selection: [],
  set_record_option: ["name", "value"],
  open_annotator: ["id"],
  save_annotation: ["id", "bytes", "asCopy"],
  copy_png_to_clipboard: ["bytes"],
  get_hud: [],
  hide_hud: [],
  open_preferences: ["tab"],
  open_onboarding: [],
  finish_onboarding: [],
  set_camera: ["on"],
  pin_camera: ["region"],
  set_camera_shape: ["shape"],
  resize_camera: ["size"],
  get_prompter: [],
  save_prompter: ["script", "speed", "size", "autoplay"],
  open_prompter: [],
  sign_in: [],
  sign_out: [],
  account_usage: [],
  set_record_brand: ["id"],
  refresh_brands: [],
  track_event: ["name", "props"],
};

/** The names of every command the views call. */
export const BRIDGE_COMMANDS = Object.keys(COMMAND_ARGS) as CommandName[];

/** Commands of the backend that no view calls: the tray menu, the shortcuts and the backend's own paths use them. */
export const BACKEND_ONLY_COMMANDS: readonly string[] = [
  "hide_popover",
  "close_prompter",
  "record_now",
  "begin_area_recording",
  "begin_window_screenshot",
  "begin_window_recording",
  "take_screenshot_full",
];

/** The events the views hear: the four the bridge subscribes to and the four views listen to themselves. */
export const HEARD_EVENTS = [
  "state",
  "hud",
  "heartbeat",
  "prompter-key",
  "check-updates",
  "prefs-tab",
  "camera-shape",
  "camera-device",
] as const;
