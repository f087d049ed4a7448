import { afterEach, describe, expect, it, vi } from "vitest";
import { addLocalStateListener } from "../bridge/localState";
import type { StateView } from "../bridge/types";
import { PreviewMock, SAMPLE_SHOT_ID, buildSampleState } from "./harness";

const LOAD = 1_760_000_000_000;
const at = (search: string, hash = "") => buildSampleState({ search, hash, now: LOAD });

const stops: Array<() => void> = [];

afterEach(() => {
  vi.useRealTimers();
  for (const stop of stops.splice(0)) stop();
});

describe("the sample state the address chooses", () => {
  it.each<[string, string, (s: StateView) => unknown, unknown]>([
    ["", "", (s) => [s.permission, s.account, s.items.length, s.uploads, s.upload_status, s.sync], ["granted", null, 3, [], {}, null]],
    ["?perm=denied", "", (s) => s.permission, "denied"],
    ["?account=1", "", (s) => s.account?.plan, "Free"],
    ["?signing=1", "", (s) => s.signing_in, true],
    ["?empty=1", "", (s) => s.items, []],
    ["?onebrand=1", "", (s) => s.brands.map((b) => b.is_default), [true]],
    ["", "", (s) => [s.brands.length, s.record_brand_id === s.brands[0].id, s.brands[0].is_default], [3, true, true]],
    ["?camera=1", "", (s) => s.camera_on, true],
    ["?micperm=denied&camperm=not-determined", "", (s) => [s.microphone_permission, s.camera_permission], ["denied", "not-determined"]],
    ["?sync=5", "", (s) => s.sync, { done: 2, total: 5 }],
    ["?status=2&sync=5", "", (s) => s.sync, null],
    ["?uploading=1", "", (s) => [s.uploads.length, s.uploads[0].sent > 0, s.uploads[0].sent < s.uploads[0].total], [1, true, true]],
    ["?hud=progress", "", (s) => s.upload_status, { [SAMPLE_SHOT_ID]: { stage: "uploading", sent: 62, total: 100 } }],
    ["?remote=1", "", (s) => s.remote.map((r) => [r.kind, r.expiresAt == null ? null : (r.expiresAt - LOAD) / 86_400_000]), [["video", null], ["image", 2]]],
    ["", "#toolbar", (s) => s.recording, { active: true, paused: false, elapsed_ms: 83_000, started_at_ms: LOAD - 83_000 }],
    ["?paused=1", "#toolbar", (s) => s.recording.paused, true],
    ["", "#toolbar&x=1", (s) => s.recording.active, false],
    ["", "#hud", (s) => s.recording.active, false],
    ["", "", (s) => s.shortcuts, { record: "⌃⌥R", screenshot: "⌃⌥S" }],
  ])("%s %s", (search, hash, pick, expected) => {
    expect(pick(at(search, hash))).toEqual(expected);
  });

  it("status=signedout: signed out, the four captures without a link queued", () => {
    const s = at("?status=signedout");
    expect(s.account).toBeNull();
    expect(s.needs_signin).toBe(true);
    expect(s.settings.auto_upload).toBe(true);
    const stages = Object.entries(s.upload_status);
    expect(stages).toHaveLength(4);
    for (const [id, stage] of stages) {
      expect(stage).toEqual({ stage: "queued", retry_at: null });
      expect(s.items.find((i) => i.id === id)?.share_url).toBeNull();
    }
    expect(s.uploads).toEqual([]);
  });

  it("status=1: an account, automatic upload on, five captures, a sync at 1 of 4 and every stage", () => {
    const s = at("?status=1");
    expect(s.account).not.toBeNull();
    expect(s.settings.auto_upload).toBe(true);
    expect(s.items.map((i) => i.kind).sort()).toEqual(["image", "image", "video", "video", "video"]);
    expect(s.sync).toEqual({ done: 1, total: 4 });
    expect(Object.values(s.upload_status)).toEqual([
      { stage: "uploading", sent: expect.any(Number), total: expect.any(Number) },
      { stage: "queued", retry_at: null },
      { stage: "failed", reason: expect.any(String), retry_at: LOAD + 125_000 },
      { stage: "failed", reason: expect.any(String), retry_at: null },
    ]);
    expect(s.uploads).toHaveLength(1);
  });

  it("the annotator's capture is added when the hash names one the sample lacks", () => {
    expect(at("", "#annotate?id=fresh").items[0]).toMatchObject({ id: "fresh", kind: "image" });
    expect(at("?id=fromquery", "#annotate").items[0].id).toBe("fromquery");
    expect(at("?id=q", "#annotate?id=h").items[0].id).toBe("h");
    expect(at("", `#annotate?id=${SAMPLE_SHOT_ID}`).items).toHaveLength(3);
    expect(at("?id=fresh", "#tray").items.some((i) => i.id === "fresh")).toBe(false);
  });
});

describe("the preview's answers", () => {
  const mock = (search = "", hash = "", clock = () => LOAD) => new PreviewMock({ search, hash, now: LOAD }, clock);

  function listen(): StateView[] {
    const seen: StateView[] = [];
    stops.push(addLocalStateListener((s) => seen.push(s)));
    return seen;
  }

  it("a recording: start, pause, resume and stop; the stop adds the first capture to an empty library", async () => {
    let now = LOAD;
    const m = mock("?empty=1", "", () => now);
    const seen = listen();
    await m.call("start_recording", {});
    expect(seen.at(-1)!.recording).toEqual({ active: true, paused: false, elapsed_ms: 0, started_at_ms: LOAD });
    now += 5_000;
    await m.call("pause_recording", {});
    expect(seen.at(-1)!.recording).toMatchObject({ paused: true, elapsed_ms: 5_000 });
    await m.call("resume_recording", {});
    expect(seen.at(-1)!.recording.paused).toBe(false);
    now += 7_000;
    const item = (await m.call("stop_recording", {})) as StateView["items"][number];
    expect(item).toMatchObject({ kind: "video", duration_secs: 12, share_url: null, brand_id: seen.at(-1)!.record_brand_id });
    expect(seen.at(-1)!.recording.active).toBe(false);
    expect(seen.at(-1)!.items).toEqual([item]);
  });

  it("options, flags, brand, camera, settings and device permission change the sample and are pushed", async () => {
    const m = mock("?micperm=denied");
    const seen = listen();
    await m.call("set_record_option", { name: "trails", value: true });
    await m.call("set_record_option", { name: "system_audio", value: true });
    await m.call("set_record_brand", { id: "quib-acme" });
    await m.call("set_camera", { on: true });
    expect(await m.call("request_device_permission", { kind: "microphone" })).toBe("granted");
    const last = seen.at(-1)!;
    expect([last.trails, last.options.system_audio, last.record_brand_id, last.camera_on, last.microphone_permission]).toEqual([
      true,
      true,
      "quib-acme",
      true,
      "granted",
    ]);
    await m.call("set_settings", { settings: { ...last.settings, fps: 60 } });
    expect(seen.at(-1)!.settings.fps).toBe(60);
    expect(seen).toHaveLength(6);
  });

  it("item operations: rename, suggested title, move and delete", async () => {
    const m = mock();
    const seen = listen();
    const [video, shot] = (m.snapshot()).items;
    expect(await m.call("rename_item", { id: shot.id, name: "Login bug" })).toMatchObject({ file_name: "Login bug.png" });
    expect(await m.call("use_suggested_title", { id: video.id })).toMatchObject({
      file_name: `${video.title_suggestion}.mp4`,
      title_suggestion: null,
    });
    await m.call("move_item", { id: shot.id, brandId: "quib-side" });
    expect(seen.at(-1)!.items.find((i) => i.id === shot.id)?.brand_id).toBe("quib-side");
    await m.call("delete_item", { id: shot.id });
    expect(seen.at(-1)!.items.map((i) => i.id)).not.toContain(shot.id);
  });

  it("sync_now queues every capture without a link; with all linked it answers 0 and clears", async () => {
    const m = mock("?status=signedout");
    const seen = listen();
    expect(await m.call("sync_now", {})).toBe(5);
    expect(seen.at(-1)!).toMatchObject({ sync: { done: 0, total: 5 }, needs_signin: false });
    expect(Object.keys(seen.at(-1)!.upload_status)).toHaveLength(5);

    const linked = mock();
    for (const item of linked.snapshot().items.filter((i) => !i.share_url)) await linked.call("delete_item", { id: item.id });
    expect(await linked.call("sync_now", {})).toBe(0);
    expect(seen.at(-1)!).toMatchObject({ sync: null, upload_status: {} });
  });

  it("a simulated upload sends an eighth every 250 ms and ends with a link valid for three days", async () => {
    vi.useFakeTimers();
    const m = mock("", "", () => LOAD + 2_000);
    const seen = listen();
    const shot = m.snapshot().items.find((i) => i.kind === "image")!;
    await m.call("upload_item", { id: shot.id });
    expect(seen.at(-1)!.uploads).toEqual([{ id: shot.id, sent: 0, total: shot.bytes }]);
    await vi.advanceTimersByTimeAsync(250 * 4);
    expect(seen.at(-1)!.upload_status[shot.id]).toEqual({ stage: "uploading", sent: shot.bytes / 2, total: shot.bytes });
    await vi.advanceTimersByTimeAsync(250 * 4);
    const done = seen.at(-1)!;
    expect(done.uploads).toEqual([]);
    expect(done.upload_status[shot.id]).toBeUndefined();
    expect(done.items.find((i) => i.id === shot.id)).toMatchObject({
      share_url: `https://klavora.example/b/${shot.id}`,
      expires_at_ms: LOAD + 2_000 + 259_200_000,
    });
    const pushes = seen.length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seen).toHaveLength(pushes);
    m.dispose();
  });

  it("fails only an upload of an unknown capture; every other command answers", async () => {
    const m = mock();
    await expect(m.call("upload_item", { id: "nope" })).rejects.toBe("unknown capture");
    await expect(m.call("open_item", { id: "nope" })).resolves.toBeNull();
    await expect(m.call("get_prompter", {})).resolves.toMatchObject({ speed: 4, size: 34, autoplay: true });
    await expect(m.call("account_usage", {})).resolves.toBeNull();
    await expect(mock("?account=1&plan=pro").call("account_usage", {})).resolves.toMatchObject({ plan: "pro", grabs: 31 });
    await expect(m.call("list_input_devices", { kind: "microphone" })).resolves.toMatchObject({
      devices: [{ is_default: true }, { is_default: false }],
      selected: null,
    });
    await expect(m.call("get_hud", {})).resolves.toMatchObject({ title: "Screenshot saved", progress: false, generation: 1 });
    await expect(mock("?hud=progress").call("get_hud", {})).resolves.toMatchObject({ title: "Uploading", body: "", progress: true });
    expect(mock("?update=0.6.0").updateVersion()).toBe("0.6.0");
    expect(m.updateVersion()).toBeNull();
  });
});
