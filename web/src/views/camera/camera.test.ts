import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test-support/fakeShell";
import { errorText, gripSize, normaliseShape, sizeWord } from "./model";
import type { Frames, MediaAccess } from "./store";

// A camera track and stream as far as the bubble looks at them.
class FakeTrack {
  stopped = false;
  private listeners: Array<() => void> = [];
  constructor(readonly deviceId: string, readonly label: string) {}
  stop() {
    this.stopped = true;
  }
  getSettings() {
    return { deviceId: this.deviceId };
  }
  addEventListener(_type: "ended", fn: () => void) {
    this.listeners.push(fn);
  }
  unplug() {
    for (const fn of this.listeners) fn();
  }
}

function fakeStream(track: FakeTrack): MediaStream {
  return { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream;
}

// Cameras by device id; the first is the default.
class FakeMedia implements MediaAccess {
  asked: Array<string | null> = [];
  tracks: FakeTrack[] = [];
  fail: unknown = null;
  constructor(public cameras: Array<{ id: string; label: string }>) {}
  async getUserMedia(constraints: MediaStreamConstraints) {
    const video = constraints.video as boolean | { deviceId: { exact: string } };
    const exact = typeof video === "object" ? video.deviceId.exact : null;
    this.asked.push(exact);
    expect(constraints.audio).toBe(false);
    if (this.fail !== null) throw this.fail;
    const camera = exact === null ? this.cameras[0] : this.cameras.find((c) => c.id === exact);
    // What WebKit answers when no camera matches (none at all, or not the one asked for).
    if (!camera)
      throw Object.assign(new Error("Invalid constraint"), {
        name: "OverconstrainedError",
        constraint: exact ? "deviceId" : "",
      });
    const track = new FakeTrack(camera.id, camera.label);
    this.tracks.push(track);
    return fakeStream(track);
  }
  async enumerateDevices() {
    return this.cameras.map((c) => ({ kind: "videoinput", deviceId: c.id, label: c.label }) as MediaDeviceInfo);
  }
}

class FakeFrames implements Frames {
  private queue = new Map<number, () => void>();
  private next = 1;
  request(callback: () => void) {
    const id = this.next++;
    this.queue.set(id, callback);
    return id;
  }
  cancel(id: number) {
    this.queue.delete(id);
  }
  flush() {
    const due = [...this.queue.values()];
    this.queue.clear();
    for (const fn of due) fn();
  }
}

const CAMERAS = [
  { id: "hash-a", label: "Integrated Camera" },
  { id: "hash-b", label: "USB Camera" },
];

async function load(params: { shape?: string | null; device?: string | null }, media = new FakeMedia(CAMERAS)) {
  const shell = new FakeShell();
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const { CameraStore } = await import("./store");
  const frames = new FakeFrames();
  const store = new CameraStore(params, media, frames);
  const stop = store.start();
  await vi.waitFor(() => expect(store.getState().stream !== null || store.getState().error !== null).toBe(true));
  const sent = () => shell.commandsSent();
  return { shell, store, media, frames, stop, sent };
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("camera bubble rules", () => {
  it("normalises shapes, names grip sizes and words failures", () => {
    expect(["circle", "rounded", "portrait", "square", "Portrait", "", null].map(normaliseShape)).toEqual([
      "circle", "rounded", "portrait", "circle", "circle", "circle", "circle",
    ]);
    expect([gripSize(180, 0, 1000), gripSize(180, 500, 400), gripSize(180, 0, 0.4), gripSize(180, 0, 0.5)]).toEqual([
      480, 96, 180, 181,
    ]);
    expect([95, 159, 160, 259, 260].map(sizeWord)).toEqual(["small", "small", "medium", "medium", "large"]);
    expect([errorText(new Error("Permission denied")), errorText(new Error("")), errorText({}), errorText("x")]).toEqual([
      "Permission denied", "The camera did not start", "The camera did not start", "x",
    ]);
  });
});

describe("camera bubble", () => {
  it("a 'square' shape starts round and the default camera opens without a device id", async () => {
    const { store, media, stop } = await load({ shape: "square" });
    expect(store.getState().shape).toBe("circle");
    expect(media.asked).toEqual([null]);
    expect(store.getState().error).toBeNull();
    stop();
    expect(media.tracks[0].stopped).toBe(true);
  });

  it("finds a 'label:' camera by its label and asks for exactly its device", async () => {
    const { store, media } = await load({ device: "label:USB Camera" });
    // The default came first; it was not the named camera, so it was stopped and the named one asked for.
    expect(media.asked).toEqual([null, "hash-b"]);
    expect(media.tracks[0].stopped).toBe(true);
    expect(store.getState().error).toBeNull();
    expect(media.tracks[1].stopped).toBe(false);
  });

  it("keeps the first stream when the 'label:' camera is the default", async () => {
    const { media } = await load({ device: "label:Integrated Camera" });
    expect(media.asked).toEqual([null]);
    expect(media.tracks[0].stopped).toBe(false);
  });

  it("a 'label:' camera that is not attached shows '<name> is not connected'", async () => {
    const { store, media } = await load({ device: "label:Studio Cam" });
    expect(store.getState().error).toBe("Studio Cam is not connected");
    expect(store.getState().stream).toBeNull();
    expect(media.tracks.every((t) => t.stopped)).toBe(true);
  });

  it("a plain device id is required exactly; a failure shows its own text", async () => {
    const { store, media } = await load({ device: "gone" });
    expect(media.asked).toEqual(["gone"]);
    expect(store.getState().error).toBe("The camera is not connected");

    const refused = new FakeMedia(CAMERAS);
    refused.fail = new DOMException("", "NotAllowedError");
    const second = await load({}, refused);
    expect(second.store.getState().error).toBe("The camera did not start");
  });

  it("with no camera at all the bubble says so in words, never the engine's text", async () => {
    const notFound = Object.assign(new Error("Requested device not found"), { name: "NotFoundError" });
    const cases: Array<{ device: string | null; fail?: unknown; error: string }> = [
      { device: null, error: "No camera found" },
      { device: "label:USB Camera", error: "No camera found" },
      { device: null, fail: notFound, error: "No camera found" },
      { device: "hash-a", error: "The camera is not connected" },
    ];
    for (const c of cases) {
      const media = new FakeMedia([]);
      if (c.fail) media.fail = c.fail;
      const { store } = await load({ device: c.device }, media);
      expect(store.getState().error, JSON.stringify(c)).toBe(c.error);
      expect(store.getState().stream).toBeNull();
    }
  });

  it("camera-device events switch cameras, the empty text to the default, and the same one changes nothing", async () => {
    const { shell, store, media } = await load({ device: "hash-b" });
    shell.emit("camera-device", "");
    await vi.waitFor(() => expect(media.asked).toEqual(["hash-b", null]));
    expect(media.tracks[0].stopped).toBe(true);
    shell.emit("camera-device", "");
    await Promise.resolve();
    expect(media.asked).toEqual(["hash-b", null]);
    shell.emit("camera-shape", "portrait");
    expect(store.getState().shape).toBe("portrait");
    shell.emit("camera-shape", "oval");
    expect(store.getState().shape).toBe("circle");
  });

  it("an unplugged camera shows its name and that it is not connected; plugging one in tries again", async () => {
    const { shell, store, media } = await load({ device: "label:USB Camera" });
    media.tracks[1].unplug();
    expect(store.getState().stream).toBeNull();
    expect(store.getState().error).toBe("USB Camera is not connected");
    // The backend hands the device again: the bubble retries.
    shell.emit("camera-device", "label:USB Camera");
    await vi.waitFor(() => expect(store.getState().stream).not.toBeNull());
    expect(store.getState().error).toBeNull();
  });

  it("a stream that arrives after the view ended is stopped at once", async () => {
    const media = new FakeMedia(CAMERAS);
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const slow: MediaAccess = {
      getUserMedia: async (c) => {
        await gate;
        return media.getUserMedia(c);
      },
      enumerateDevices: () => media.enumerateDevices(),
    };
    const shell = new FakeShell();
    vi.stubGlobal("window", { __KLAVORA__: shell });
    vi.resetModules();
    const { CameraStore } = await import("./store");
    const store = new CameraStore({}, slow, new FakeFrames());
    const stop = store.start();
    stop();
    release();
    await vi.waitFor(() => expect(media.tracks.length).toBe(1));
    await Promise.resolve();
    expect(media.tracks[0].stopped).toBe(true);
    expect(store.getState().stream).toBeNull();
  });

  it("the grip sends at most one resize per frame with the newest size, and a last one with the analytics size", async () => {
    const { store, frames, sent } = await load({});
    store.gripDown(500, 180);
    for (const x of [510, 520, 530]) store.gripMove(x);
    expect(sent()).toEqual([]);
    frames.flush();
    expect(sent()).toEqual([["resize_camera", { size: 210 }]]);
    store.gripMove(1500);
    store.gripMove(1600);
    frames.flush();
    store.gripUp();
    expect(sent()).toEqual([
      ["resize_camera", { size: 210 }],
      ["resize_camera", { size: 480 }],
      ["resize_camera", { size: 480 }],
      ["track_event", { name: "app_camera_resized", props: { size: "large" } }],
    ]);
    expect(store.getState().resizing).toBe(false);

    store.gripDown(0, 180);
    store.gripMove(-100);
    store.gripUp();
    frames.flush();
    expect(sent().slice(4)).toEqual([
      ["resize_camera", { size: 96 }],
      ["track_event", { name: "app_camera_resized", props: { size: "small" } }],
    ]);
  });

  it("shape buttons and close go to the backend", async () => {
    const { store, sent } = await load({ shape: "rounded" });
    store.chooseShape("portrait");
    expect(store.getState().shape).toBe("portrait");
    store.close();
    expect(sent()).toEqual([
      ["set_camera_shape", { shape: "portrait" }],
      ["set_camera", { on: false }],
    ]);
  });
});
