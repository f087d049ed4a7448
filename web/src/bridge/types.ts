// The records that travel between the backend and the views. Local records use snake_case keys;
// the sharing service's records (RemoteGrab, Usage) keep the service's camelCase keys.

export type PermissionStatus = "granted" | "denied";
export type DevicePermission = "granted" | "not-determined" | "denied";
export type DeviceKind = "microphone" | "camera";
export type CaptureKind = "video" | "image";
export type CameraShape = "circle" | "rounded" | "portrait";
export type RecordOptionName = "microphone" | "system_audio" | "trails" | "highlight" | "hide_notifications";
export type PrompterKey = "toggle" | "back" | "forward" | "slower" | "faster";

/** An area in the selection overlay's CSS pixels (equal to display points), from its top-left corner. */
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptureItem {
  id: string;
  kind: CaptureKind;
  path: string;
  file_name: string;
  created_at_ms: number;
  duration_secs: number | null;
  bytes: number;
  width: number;
  height: number;
  share_url: string | null;
  expires_at_ms: number | null;
  brand_id: string | null;
  uploaded_at_ms: number | null;
  /** Whether the file is still on this computer (worked out for each snapshot). */
  on_disk: boolean;
  thumb: string | null;
  title_suggestion: string | null;
}

export interface Brand {
  id: string;
  name: string;
  accent: string;
  is_default: boolean;
}

export interface RecordingStatus {
  active: boolean;
  paused: boolean;
  elapsed_ms: number;
  started_at_ms: number | null;
}

/** How a recording is scaled: the display's pixels, its points, or its longer edge cut to `px`. */
export type ScaleMode = { mode: "native" } | { mode: "points" } | { mode: "maxedge"; px: number };

/** The options of the next or running recording; the views read `microphone` and `system_audio`. */
export interface RecordOptions {
  fps: number;
  show_cursor: boolean;
  microphone: boolean;
  system_audio: boolean;
  scale: ScaleMode;
  codec: "h264" | "hevc";
  exclude_bundle_ids: string[];
  include_window_ids: number[];
  microphone_device_id: string | null;
}

/** The labels of the record and screenshot shortcuts as the snapshot gives them. */
export interface ShortcutLabels {
  record: string;
  screenshot: string;
}

export interface AccountView {
  email: string;
  name: string | null;
  plan: string;
}

export interface SyncProgress {
  done: number;
  total: number;
}

export interface UploadProgress {
  id: string;
  sent: number;
  total: number;
}

export type UploadStage =
  | { stage: "queued"; retry_at: number | null }
  | { stage: "uploading"; sent: number; total: number }
  | { stage: "failed"; reason: string; retry_at: number | null };

export interface RemoteGrab {
  id: string;
  kind: CaptureKind;
  title: string;
  fileName: string;
  bytes: number;
  width: number;
  height: number;
  durationSecs: number | null;
  createdAt: number;
  expiresAt: number | null;
  shareUrl: string;
  posterUrl: string | null;
}

/**
 * The user's settings record. The views edit most keys and send the whole record back with
 * `set_settings`; the keys they do not show (the service address and client key, the camera and
 * device keys, `onboarded`) travel back unchanged.
 */
export interface Settings {
  service_url: string;
  client_token: string;
  microphone_device_id: string | null;
  camera_device_id: string | null;
  camera_size: number;
  /** The camera bubble's top-left corner, or null for the default place. */
  camera_pos: [number, number] | null;
  camera_shape: string;
  onboarded: boolean;
  movies_dir: string | null;
  pictures_dir: string | null;
  keep_local_days: number | null;
  launch_at_login: boolean;
  auto_update: boolean;
  share_usage: boolean;
  screenshot_points: boolean;
  annotate_after_shot: boolean;
  sounds: boolean;
  show_countdown: boolean;
  auto_upload: boolean;
  open_after_upload: boolean;
  upload_progress: boolean;
  notify_views: boolean;
  fps: number;
  quality: string;
  shortcut_record: string;
  shortcut_screenshot: string;
  shortcut_pause: string;
}

/** The snapshot of everything the views show: the "state" event's payload and `get_state`'s answer. */
export interface StateView {
  permission: PermissionStatus;
  recording: RecordingStatus;
  items: CaptureItem[];
  shortcuts: ShortcutLabels;
  options: RecordOptions;
  trails: boolean;
  highlight: boolean;
  hide_notifications: boolean;
  brands: Brand[];
  record_brand_id: string;
  account: AccountView | null;
  signing_in: boolean;
  sync: SyncProgress | null;
  site_url: string;
  settings: Settings;
  uploads: UploadProgress[];
  upload_status: Record<string, UploadStage>;
  needs_signin: boolean;
  camera_on: boolean;
  microphone_permission: DevicePermission;
  camera_permission: DevicePermission;
  remote: RemoteGrab[];
}

export interface InputDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface DeviceList {
  permission: DevicePermission;
  devices: InputDevice[];
  selected: string | null;
}

/** A window of another application that the selection overlay can pick, in overlay points. */
export interface OverlayWindow {
  id: number;
  title: string;
  app: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface HudMessage {
  title: string;
  body: string;
  item_id: string | null;
  generation: number;
  progress: boolean;
}

export interface PrompterDoc {
  script: string;
  speed: number;
  size: number;
  autoplay: boolean;
}

/** The changes `save_prompter` merges into the teleprompter document; a missing field stays. */
export interface PrompterChanges {
  script?: string;
  speed?: number;
  size?: number;
  autoplay?: boolean;
}

/** Every event the backend sends, by name, with its payload. */
export interface BackendEvents {
  state: StateView;
  /** Once a second while recording: the recording member of the state alone. */
  "recording-status": RecordingStatus;
  hud: HudMessage;
  heartbeat: null;
  "prompter-key": PrompterKey;
  /** To the camera bubble: the chosen camera's id, empty for none. */
  "camera-device": string;
  "camera-shape": CameraShape;
  /** To the preferences window: the tab to show. */
  "prefs-tab": string;
  "check-updates": null;
}

export interface Usage {
  plan: string;
  bytes: number;
  capBytes: number;
  grabs: number;
  activeLinks: number;
}
