// Sample values shared by the browser preview's states and the unit tests' sample snapshot: the
// recording options and the settings as a fresh install has them, with the preview's site.
import type { RecordOptions, Settings } from "../bridge/types";

export const SAMPLE_SITE_URL = "https://klavora.example";

/** The recording options of a fresh install. */
export function sampleOptions(): RecordOptions {
  return {
    fps: 30,
    show_cursor: true,
    microphone: false,
    system_audio: false,
    scale: { mode: "maxedge", px: 1920 },
    codec: "h264",
    exclude_bundle_ids: [],
    include_window_ids: [],
    microphone_device_id: null,
  };
}

/** The settings of a fresh install on the sample site; `patch` replaces members. */
export function sampleSettings(patch: Partial<Settings> = {}): Settings {
  return {
    service_url: SAMPLE_SITE_URL,
    client_token: "",
    microphone_device_id: null,
    camera_device_id: null,
    camera_size: 240,
    camera_pos: null,
    camera_shape: "circle",
    onboarded: true,
    movies_dir: null,
    pictures_dir: null,
    keep_local_days: null,
    launch_at_login: false,
    auto_update: true,
    share_usage: true,
    screenshot_points: false,
    annotate_after_shot: false,
    sounds: true,
    show_countdown: true,
    auto_upload: false,
    open_after_upload: false,
    upload_progress: true,
    notify_views: true,
    fps: 30,
    quality: "1080p",
    shortcut_record: "Control+Alt+R",
    shortcut_screenshot: "Control+Alt+S",
    shortcut_pause: "Control+Alt+P",
    ...patch,
  };
}
