// The browser preview: when the page runs in a plain browser (no shell), the bridge sends every
// command here. This answers `get_state` from an in-memory sample state and refuses the other
// commands; changes to the sample are pushed to the bridge's local "state" listeners.
import { notifyLocalStateListeners } from "../bridge/localState";
import type { OverlayWindow, StateView } from "../bridge/types";

const SITE_URL = "https://klavora.example";

function buildSampleState(nowMs: number): StateView {
  return {
    permission: "granted",
    recording: { active: false, paused: false, elapsed_ms: 0, started_at_ms: null },
    items: [
      {
        id: "sample-video-1",
        kind: "video",
        path: "/home/preview/Videos/Klavora/Recording 2025-05-02 at 10.14.03.mp4",
        file_name: "Recording 2025-05-02 at 10.14.03.mp4",
        created_at_ms: nowMs - 3_600_000,
        duration_secs: 134,
        bytes: 18_400_000,
        width: 1920,
        height: 1080,
        share_url: `${SITE_URL}/b/sample-video-1`,
        expires_at_ms: nowMs + 5 * 86_400_000,
        brand_id: "brand-1",
        on_disk: true,
        thumb: null,
        title_suggestion: null,
      },
      {
        id: "sample-shot-1",
        kind: "image",
        path: "/home/preview/Pictures/Klavora/Screenshot 2025-05-02 at 09.58.41.png",
        file_name: "Screenshot 2025-05-02 at 09.58.41.png",
        created_at_ms: nowMs - 7_200_000,
        duration_secs: null,
        bytes: 412_000,
        width: 1440,
        height: 900,
        share_url: null,
        expires_at_ms: null,
        brand_id: "brand-1",
        on_disk: true,
        thumb: null,
        title_suggestion: null,
      },
    ],
    options: { microphone: false, system_audio: false },
    trails: false,
    highlight: false,
    hide_notifications: false,
    brands: [{ id: "brand-1", name: "Personal", accent: "#ec008c", is_default: true }],
    record_brand_id: "brand-1",
    account: null,
    signing_in: false,
    sync: null,
    site_url: SITE_URL,
    settings: {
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
      shortcut_pause: "",
    },
    uploads: [],
    upload_status: {},
    needs_signin: false,
    camera_on: false,
    microphone_permission: "granted",
    camera_permission: "granted",
    remote: [],
  };
}

/** Two windows for the selection overlay to pick from, in the overlay's coordinates. */
const SAMPLE_WINDOWS: OverlayWindow[] = [
  { id: 101, title: "Quarterly plan.txt", app: "Text Editor", x: 80, y: 70, width: 560, height: 380 },
  { id: 102, title: "", app: "Terminal", x: 420, y: 300, width: 480, height: 300 },
];

let sample: StateView = buildSampleState(Date.now());

/** The teleprompter's document in the preview: kept in memory, changed by `save_prompter`. */
let prompterDoc = {
  script:
    "Hi, I'm recording this to walk you through the new release.\n\n" +
    "First, the numbers: sign-ups are up, and the new onboarding is doing its job.\n\n" +
    "Next, what we are changing this month, and what we need from you.\n\nThanks for watching.",
  speed: 4,
  size: 34,
  autoplay: true,
  frame: null,
};

/** A copy of the sample for one consumer: fresh `items` list and `options` record, the rest shared. */
function snapshot(): StateView {
  return { ...sample, items: [...sample.items], options: { ...sample.options } };
}

/** Replaces the sample state and pushes it to every local "state" listener. */
export function setSampleState(next: StateView): void {
  sample = next;
  notifyLocalStateListeners(snapshot);
}

/** Answers one command as the app would, from the sample state. */
export async function previewCall(cmd: string, _args: Record<string, unknown>): Promise<unknown> {
  switch (cmd) {
    case "get_state":
      return snapshot();
    case "list_overlay_windows":
      return SAMPLE_WINDOWS.map((w) => ({ ...w }));
    // The selection overlay's finishing commands: nothing to do without the app.
    case "finish_selection":
    case "finish_selection_record":
    case "cancel_selection":
      return null;
    // The countdown and the notice card: no notice has been shown, and there is no window to close.
    case "get_hud":
      return null;
    case "countdown_done":
    case "cancel_countdown":
    case "hide_hud":
      return null;
    // The teleprompter: its document lives in this page only.
    case "get_prompter":
      return { ...prompterDoc };
    case "save_prompter": {
      const changes = Object.fromEntries(Object.entries(_args).filter(([, v]) => v != null));
      prompterDoc = { ...prompterDoc, ...changes };
      return null;
    }
    default:
      throw `${cmd} is not available in the browser preview`;
  }
}
