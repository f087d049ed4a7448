// The browser preview: when the page runs in a plain browser (no shell), the bridge loads this module
// (a dynamic import, and only in development and preview builds) and sends every command here. It
// answers from an in-memory sample state that the page address's parameters choose (signed out,
// uploading, permission denied, an empty library, a recording, ...), changes that sample the way the
// app would, and pushes every change to the bridge's local "state" listeners. Nothing is stored.
import { notifyLocalStateListeners } from "../bridge/localState";
import { SAMPLE_SITE_URL, sampleOptions, sampleSettings } from "./samples";
import type {
  Brand,
  CaptureItem,
  DeviceList,
  DevicePermission,
  HudMessage,
  OverlayWindow,
  PrompterDoc,
  RemoteGrab,
  Settings,
  StateView,
  UploadStage,
  Usage,
} from "../bridge/types";

const SITE_URL = SAMPLE_SITE_URL;
const DAY_MS = 86_400_000;
/** One simulated upload step, and the share of the file each step sends. */
export const UPLOAD_TICK_MS = 250;
const UPLOAD_STEPS = 8;
/** How long a simulated link stays valid. */
const LINK_LIFE_MS = 259_200_000;

/** Where the page was opened: the query string, the hash, and when it loaded. */
export interface PreviewAddress {
  search: string;
  hash: string;
  now: number;
}

function queryParams(search: string): URLSearchParams {
  return new URLSearchParams(search.startsWith("?") ? search.slice(1) : search);
}

/** The annotator's capture id: from the hash text after its first "?", else from the query string. */
function annotateId(address: PreviewAddress, query: URLSearchParams): string | null {
  const hash = address.hash.startsWith("#") ? address.hash.slice(1) : address.hash;
  const q = hash.indexOf("?");
  if (q >= 0) {
    const id = new URLSearchParams(hash.slice(q + 1)).get("id");
    if (id) return id;
  }
  return query.get("id");
}

function routeOf(hash: string): string {
  const text = hash.startsWith("#") ? hash.slice(1) : hash;
  const cut = text.search(/[?&]/);
  return cut < 0 ? text : text.slice(0, cut);
}

const BRANDS: Brand[] = [
  { id: "quib-personal", name: "Personal", accent: "#ec008c", is_default: true },
  { id: "quib-acme", name: "Acme Studio", accent: "#1f6feb", is_default: false },
  { id: "quib-side", name: "Side project", accent: "#199d6c", is_default: false },
];

/** The first sample screenshot: the notice card's capture, and the one the annotator finds. */
export const SAMPLE_SHOT_ID = "sample-shot-1";

function capture(
  now: number,
  id: string,
  kind: "video" | "image",
  name: string,
  agoMs: number,
  extra: Partial<CaptureItem> = {},
): CaptureItem {
  const video = kind === "video";
  const folder = video ? "/home/preview/Videos/Klavora" : "/home/preview/Pictures/Klavora";
  const fileName = `${name}.${video ? "mp4" : "png"}`;
  return {
    id,
    kind,
    path: `${folder}/${fileName}`,
    file_name: fileName,
    created_at_ms: now - agoMs,
    duration_secs: video ? 134 : null,
    bytes: video ? 18_400_000 : 412_000,
    width: 1920,
    height: 1080,
    share_url: null,
    expires_at_ms: null,
    brand_id: BRANDS[0].id,
    uploaded_at_ms: null,
    on_disk: true,
    thumb: null,
    title_suggestion: null,
    ...extra,
  };
}

function linked(now: number, id: string, daysLeft: number): Partial<CaptureItem> {
  return { share_url: `${SITE_URL}/b/${id}`, expires_at_ms: now + daysLeft * DAY_MS, uploaded_at_ms: now - DAY_MS };
}

/** The three everyday captures: two videos and a screenshot. */
function everydayItems(now: number): CaptureItem[] {
  return [
    capture(now, "sample-video-1", "video", "Walkthrough of the pricing page", 3_600_000, {
      ...linked(now, "sample-video-1", 5),
      title_suggestion: "Pricing page walkthrough",
    }),
    capture(now, SAMPLE_SHOT_ID, "image", "Screenshot 2025-05-02 at 09.58.41", 7_200_000),
    capture(now, "sample-video-2", "video", "Bug report: export dialog", 86_400_000, {
      duration_secs: 47,
      bytes: 6_300_000,
      ...linked(now, "sample-video-2", 1),
    }),
  ];
}

/** The five captures of the upload situations (`status`): three videos and two screenshots, none linked. */
function statusItems(now: number): CaptureItem[] {
  return [
    capture(now, "sample-video-1", "video", "Walkthrough of the pricing page", 600_000),
    capture(now, SAMPLE_SHOT_ID, "image", "Screenshot 2025-05-02 at 09.58.41", 1_200_000),
    capture(now, "sample-video-2", "video", "Bug report: export dialog", 3_600_000, { duration_secs: 47, bytes: 6_300_000 }),
    capture(now, "sample-shot-2", "image", "Screenshot 2025-05-01 at 17.20.05", 7_200_000),
    capture(now, "sample-video-3", "video", "Standup notes", 86_400_000, { duration_secs: 312, bytes: 52_000_000 }),
  ];
}

/** The sample stages of the upload situations, keyed by capture id. */
function statusStages(status: string, items: CaptureItem[], now: number): Record<string, UploadStage> {
  const stages: Record<string, UploadStage> = {};
  if (status === "signedout") {
    for (const item of items.slice(0, 4)) stages[item.id] = { stage: "queued", retry_at: null };
    return stages;
  }
  const [a, b, c, d] = items;
  stages[a.id] = { stage: "uploading", sent: Math.round(a.bytes * 0.4), total: a.bytes };
  stages[b.id] = { stage: "queued", retry_at: null };
  stages[c.id] = { stage: "failed", reason: "service returned 503: busy", retry_at: now + 125_000 };
  stages[d.id] = { stage: "failed", reason: "the file is no longer on this computer", retry_at: null };
  return stages;
}

function sampleRemote(now: number): RemoteGrab[] {
  return [
    {
      id: "remote-video-1",
      kind: "video",
      title: "Onboarding tour",
      fileName: "Onboarding tour.mp4",
      bytes: 24_000_000,
      width: 1920,
      height: 1080,
      durationSecs: 95,
      createdAt: now - 3 * DAY_MS,
      expiresAt: null,
      shareUrl: `${SITE_URL}/b/remote-video-1`,
      posterUrl: null,
    },
    {
      id: "remote-shot-1",
      kind: "image",
      title: "Release checklist",
      fileName: "Release checklist.png",
      bytes: 380_000,
      width: 1280,
      height: 800,
      durationSecs: null,
      createdAt: now - 4 * DAY_MS,
      expiresAt: now + 2 * DAY_MS,
      shareUrl: `${SITE_URL}/b/remote-shot-1`,
      posterUrl: null,
    },
  ];
}

function devicePermission(value: string | null): DevicePermission {
  return value === "denied" || value === "not-determined" ? value : "granted";
}

/** The sample state the address's parameters choose (times relative to `now`, the load). */
export function buildSampleState(address: PreviewAddress): StateView {
  const q = queryParams(address.search);
  const now = address.now;
  const status = q.get("status");
  const route = routeOf(address.hash);
  const hashText = address.hash.startsWith("#") ? address.hash.slice(1) : address.hash;

  let items: CaptureItem[];
  if (status != null) items = statusItems(now);
  else if (q.get("empty") === "1") items = [];
  else items = everydayItems(now);

  if (route === "annotate") {
    const id = annotateId(address, q);
    if (id && !items.some((i) => i.id === id)) {
      items = [capture(now, id, "image", "Screenshot to mark up", 60_000), ...items];
    }
  }

  let uploadStatus: Record<string, UploadStage> = {};
  if (q.get("hud") === "progress") uploadStatus = { [SAMPLE_SHOT_ID]: { stage: "uploading", sent: 62, total: 100 } };
  else if (status != null) uploadStatus = statusStages(status, items, now);

  let uploads: StateView["uploads"] = [];
  if (status != null) {
    for (const item of items) {
      const stage = uploadStatus[item.id];
      if (stage?.stage === "uploading") uploads.push({ id: item.id, sent: stage.sent, total: stage.total });
    }
  } else if (q.get("uploading") === "1" && items.length > 0) {
    uploads = [{ id: items[0].id, sent: Math.round(items[0].bytes * 0.35), total: items[0].bytes }];
  }

  let sync: StateView["sync"] = null;
  if (status === "1") sync = { done: 1, total: 4 };
  else if (status == null && q.get("sync") != null) sync = { done: 2, total: Number(q.get("sync")) || 0 };

  const recording =
    hashText === "toolbar"
      ? { active: true, paused: q.get("paused") === "1", elapsed_ms: 83_000, started_at_ms: now - 83_000 }
      : { active: false, paused: false, elapsed_ms: 0, started_at_ms: null };

  const brands = q.get("onebrand") === "1" ? [BRANDS[0]] : BRANDS;
  return {
    permission: q.get("perm") === "denied" ? "denied" : "granted",
    recording,
    items,
    shortcuts: { record: "⌃⌥R", screenshot: "⌃⌥S" },
    options: sampleOptions(),
    trails: false,
    highlight: false,
    hide_notifications: false,
    brands: brands.map((b) => ({ ...b })),
    record_brand_id: brands[0].id,
    account:
      q.get("account") === "1" || status === "1"
        ? { email: "sam@example.com", name: "Sam Rivera", plan: "Free" }
        : null,
    signing_in: q.get("signing") === "1",
    sync,
    site_url: SITE_URL,
    settings: sampleSettings({ auto_upload: status != null }),
    uploads,
    upload_status: uploadStatus,
    needs_signin: status === "signedout",
    camera_on: q.get("camera") === "1",
    microphone_permission: devicePermission(q.get("micperm")),
    camera_permission: devicePermission(q.get("camperm")),
    remote: q.get("remote") === "1" ? sampleRemote(now) : [],
  };
}

const SAMPLE_WINDOWS: OverlayWindow[] = [
  { id: 101, title: "Quarterly plan.txt", app: "Text Editor", x: 80, y: 70, width: 560, height: 380 },
  { id: 102, title: "", app: "Terminal", x: 420, y: 300, width: 480, height: 300 },
];

const SAMPLE_PROMPTER: PrompterDoc = {
  script:
    "Hi, and thanks for taking a look at the new pricing page.\n\n" +
    "First, the plans now sit side by side, so you can compare them at a glance.\n\n" +
    "Last, every plan starts with a free trial: no card needed.",
  speed: 4,
  size: 34,
  autoplay: true,
};

/** The preview's answers for one page: its sample state and the changes commands make to it. */
export class PreviewMock {
  private state: StateView;
  private readonly params: URLSearchParams;
  private readonly clock: () => number;
  private readonly uploads = new Map<string, ReturnType<typeof setInterval>>();

  constructor(address: PreviewAddress, clock: () => number = Date.now) {
    this.params = queryParams(address.search);
    this.clock = clock;
    this.state = buildSampleState(address);
  }

  /** A copy for one consumer: a fresh `items` list and `options` record, the rest shared. */
  snapshot = (): StateView => ({ ...this.state, items: [...this.state.items], options: { ...this.state.options } });

  /** The version the update check reports as available (`update`), or none. */
  updateVersion(): string | null {
    const v = this.params.get("update");
    return v == null || v === "" ? null : v;
  }

  /** Stops the simulated uploads (tests). */
  dispose(): void {
    for (const timer of this.uploads.values()) clearInterval(timer);
    this.uploads.clear();
  }

  private change(patch: Partial<StateView>): void {
    this.state = { ...this.state, ...patch };
    notifyLocalStateListeners(this.snapshot);
  }

  private mapItem(id: string, edit: (item: CaptureItem) => CaptureItem): CaptureItem | null {
    let found: CaptureItem | null = null;
    const items = this.state.items.map((item) => {
      if (item.id !== id) return item;
      found = edit(item);
      return found;
    });
    if (found) this.change({ items });
    return found;
  }

  /** Answers one command as the app would; "unknown capture" for an upload of a missing id is the only failure. */
  async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const s = this.state;
    switch (cmd) {
      case "get_state":
        return this.snapshot();
      case "get_prompter":
        return { ...SAMPLE_PROMPTER };
      case "list_input_devices": {
        const camera = args.kind === "camera";
        const list: DeviceList = {
          permission: camera ? s.camera_permission : s.microphone_permission,
          devices: camera
            ? [{ id: "cam-1", name: "Integrated Camera", is_default: true }]
            : [
                { id: "mic-1", name: "Built-in Microphone", is_default: true },
                { id: "mic-2", name: "USB Headset", is_default: false },
              ],
          selected: null,
        };
        return list;
      }
      case "refresh_brands":
        return s.brands.map((b) => ({ ...b }));
      case "shortcut_status":
        return [];
      case "account_usage": {
        if (!s.account) return null;
        const usage: Usage = {
          plan: this.params.get("plan") ?? "free",
          bytes: 2_400_000_000,
          capBytes: 10 * 1_073_741_824,
          grabs: 31,
          activeLinks: 27,
        };
        return usage;
      }
      case "pick_folder":
        return "/home/preview/Videos/Klavora";
      case "request_permission":
        return s.permission;
      case "request_device_permission":
        this.change(args.kind === "camera" ? { camera_permission: "granted" } : { microphone_permission: "granted" });
        return "granted";
      case "list_overlay_windows":
        return SAMPLE_WINDOWS.map((w) => ({ ...w }));
      case "get_hud": {
        const progress = this.params.get("hud") === "progress";
        const hud: HudMessage = progress
          ? { title: "Uploading", body: "", item_id: SAMPLE_SHOT_ID, generation: 1, progress: true }
          : {
              title: "Screenshot saved",
              body: "Path copied to your clipboard · click to open",
              item_id: SAMPLE_SHOT_ID,
              generation: 1,
              progress: false,
            };
        return hud;
      }
      case "save_annotation":
        return s.items.find((i) => i.id === args.id) ?? null;
      case "set_settings":
        if (args.settings != null) this.change({ settings: args.settings as Settings });
        return null;
      case "set_camera":
        this.change({ camera_on: args.on === true });
        return null;
      case "start_recording":
        this.change({ recording: { active: true, paused: false, elapsed_ms: 0, started_at_ms: this.clock() } });
        return null;
      case "pause_recording": {
        const started = s.recording.started_at_ms ?? this.clock();
        this.change({ recording: { ...s.recording, paused: true, elapsed_ms: this.clock() - started } });
        return null;
      }
      case "resume_recording":
        this.change({ recording: { ...s.recording, paused: false } });
        return null;
      case "stop_recording":
        return this.stopRecording();
      case "set_record_option": {
        const name = String(args.name);
        const value = args.value === true;
        if (name === "trails" || name === "highlight" || name === "hide_notifications") this.change({ [name]: value });
        else this.change({ options: { ...s.options, [name]: value } });
        return null;
      }
      case "set_record_brand":
        this.change({ record_brand_id: String(args.id) });
        return null;
      case "move_item":
        this.mapItem(String(args.id), (item) => ({ ...item, brand_id: String(args.brandId) }));
        return null;
      case "rename_item":
        return this.mapItem(String(args.id), (item) => ({ ...item, file_name: `${String(args.name)}${extensionOf(item)}` }));
      case "use_suggested_title":
        return this.mapItem(String(args.id), (item) =>
          item.title_suggestion
            ? { ...item, file_name: `${item.title_suggestion}${extensionOf(item)}`, title_suggestion: null }
            : item,
        );
      case "delete_item":
        this.change({ items: s.items.filter((i) => i.id !== args.id) });
        return null;
      case "upload_item":
        return this.upload(String(args.id));
      case "sync_now":
        return this.syncNow();
      case "sign_out":
        this.change({ account: null, needs_signin: false });
        return null;
      case "finish_onboarding":
        this.change({ settings: { ...s.settings, onboarded: true } });
        return null;
      default:
        // Every other command the views call changes nothing here.
        return null;
    }
  }

  private stopRecording(): CaptureItem {
    const started = this.state.recording.started_at_ms ?? this.clock();
    const now = this.clock();
    const stamp = new Date(now).toISOString().slice(0, 19).replace("T", " at ").replace(/:/g, ".");
    const item = capture(now, `sample-rec-${now}`, "video", `Recording ${stamp}`, 0, {
      duration_secs: Math.max(0, Math.round((now - started) / 1000)),
      bytes: 4_200_000,
      brand_id: this.state.record_brand_id,
    });
    this.change({
      recording: { active: false, paused: false, elapsed_ms: 0, started_at_ms: null },
      items: [item, ...this.state.items],
    });
    return item;
  }

  private syncNow(): number {
    const unlinked = this.state.items.filter((i) => !i.share_url);
    const stages: Record<string, UploadStage> = {};
    for (const item of unlinked) stages[item.id] = { stage: "queued", retry_at: null };
    this.change({
      upload_status: stages,
      sync: unlinked.length > 0 ? { done: 0, total: unlinked.length } : null,
      needs_signin: false,
    });
    return unlinked.length;
  }

  /** A simulated upload: eight ticks of 250 ms, each sending an eighth of the file, then the link. */
  private upload(id: string): null {
    const item = this.state.items.find((i) => i.id === id);
    if (!item) throw "unknown capture";
    const existing = this.uploads.get(id);
    if (existing) clearInterval(existing);
    const total = item.bytes;
    const step = total / UPLOAD_STEPS;
    let sent = 0;
    this.change({
      uploads: [{ id, sent: 0, total }],
      upload_status: { ...this.state.upload_status, [id]: { stage: "uploading", sent: 0, total } },
      needs_signin: false,
    });
    const timer = setInterval(() => {
      sent = Math.min(total, sent + step);
      if (sent < total) {
        this.change({
          uploads: [{ id, sent: Math.round(sent), total }],
          upload_status: { ...this.state.upload_status, [id]: { stage: "uploading", sent: Math.round(sent), total } },
        });
        return;
      }
      clearInterval(timer);
      this.uploads.delete(id);
      const stages = { ...this.state.upload_status };
      delete stages[id];
      const now = this.clock();
      this.change({
        uploads: [],
        upload_status: stages,
        items: this.state.items.map((i) =>
          i.id === id
            ? { ...i, share_url: `${SITE_URL}/b/${id}`, expires_at_ms: now + LINK_LIFE_MS, uploaded_at_ms: now }
            : i,
        ),
      });
    }, UPLOAD_TICK_MS);
    this.uploads.set(id, timer);
    return null;
  }
}

function extensionOf(item: CaptureItem): string {
  return item.kind === "video" ? ".mp4" : ".png";
}

/** The page's own harness, built on first use from the address it was opened at. */
let shared: PreviewMock | null = null;

export function previewMock(): PreviewMock {
  if (!shared) {
    const loc = typeof location === "undefined" ? { search: "", hash: "" } : location;
    shared = new PreviewMock({ search: loc.search, hash: loc.hash, now: Date.now() });
  }
  return shared;
}
