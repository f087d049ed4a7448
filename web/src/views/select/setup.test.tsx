import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DeviceList, StateView } from "../../bridge/types";
import type { PlatformKind } from "../../shell/platform";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import { barPosition } from "./geometry";
import { deviceMenuContent, notePosition, pointerTitle } from "./setup";

const VIEW = { width: 1000, height: 600 };
const LINUX_AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
type Answer = unknown | ((args?: Record<string, unknown>) => unknown);

/** The overlay's store in record mode against a stubbed shell; the bar drawn from its state. */
async function load(answers: Record<string, Answer> = {}, snapshot: Partial<StateView> = {}) {
  const shell = new FakeShell();
  let state = sampleState(snapshot);
  shell.answer = async (cmd, args) => {
    const defaults: Record<string, unknown> = { list_overlay_windows: [], get_state: state };
    const a = cmd in answers ? answers[cmd] : defaults[cmd] ?? null;
    return typeof a === "function" ? (a as (x?: Record<string, unknown>) => unknown)(args) : a;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.stubGlobal("navigator", { userAgent: LINUX_AGENT });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./SelectOverlay");
  const store = new mod.SelectStore({ mode: "record", preselect: "none", viewport: () => VIEW, pickKey: "Control" });
  const stop = store.start();
  await settle();
  const sent = (name?: string) => shell.commandsSent().filter(([c]) => name == null || c === name);
  // The overlay as drawn here, with the wording of the system the tests run on (Linux).
  const html = (ratio = 1) =>
    renderToStaticMarkup(<view.SelectView state={store.getState()} mode="record" preselect="none" view={VIEW} ratio={ratio} />);
  // The bar alone, with another system's wording.
  const bar = async (platform: PlatformKind) => {
    const { RecordSetupBar } = await import("./RecordSetupBar");
    return renderToStaticMarkup(<RecordSetupBar state={store.getState()} view={VIEW} ratio={1} actions={{}} platform={platform} />);
  };
  const draw = (x0: number, y0: number, x1: number, y1: number) => {
    store.pointerDown({ x: x0, y: y0 });
    store.pointerMove({ x: x1, y: y1 });
    store.pointerUp();
  };
  const setSnapshot = (patch: Partial<StateView>) => (state = sampleState({ ...snapshot, ...patch }));
  return { shell, store, stop, sent, html, bar, draw, setSnapshot };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("where the bar and its note go", () => {
  it.each([
    ["room below: 12 px under the area, kept 8 px from the left", { x: 100, y: 100, width: 400, height: 300 }, { left: 8, top: 412 }, 368],
    ["bottom 70 px from the edge: 62 px over the area", { x: 300, y: 200, width: 400, height: 330 }, { left: 140, top: 138 }, 94],
    ["bottom within 70 px and the top near the edge: never above 8 px", { x: 0, y: 30, width: 1000, height: 560 }, { left: 140, top: 8 }, 60],
    ["an area at the right edge: the 720 px bar ends 8 px from it", { x: 900, y: 10, width: 100, height: 100 }, { left: 272, top: 122 }, 78],
    ["bar top 52: the note goes under the bar", { x: 400, y: 0, width: 200, height: 40 }, { left: 140, top: 52 }, 104],
  ])("%s", (_name, selection, bar, noteTop) => {
    expect(barPosition(selection, VIEW)).toEqual(bar);
    expect(notePosition(bar)).toEqual({ left: bar.left, top: noteTop });
  });

  it("draws the bar and the note there, and neither while the area is being dragged", async () => {
    const s = await load();
    s.draw(300, 200, 700, 530);
    expect(s.html()).toContain('class="setup" style="left:140px;top:138px"');
    expect(s.html()).toContain('class="su-note" style="left:140px;top:94px"');
    s.store.pointerDown({ x: 400, y: 300 });
    s.store.pointerMove({ x: 410, y: 300 });
    expect(s.html()).not.toContain('class="setup"');
    expect(s.html()).not.toContain("su-note");
  });
});

describe("size", () => {
  it("a preset at a device pixel ratio of 2 gives half its pixels, centred on the old area and kept on screen", async () => {
    const s = await load();
    s.draw(400, 250, 600, 350);
    s.store.choosePreset({ width: 1920, height: 1080 }, 2);
    expect(s.store.getState()).toMatchObject({ full: false, selection: { x: 20, y: 30, width: 960, height: 540 } });
    expect(s.html(2)).toContain('<span class="su-dims" title="Recording size in pixels">1920 × 1080</span>');
    // Centred near the corner, it moves inside the viewport.
    s.draw(10, 10, 110, 60);
    s.store.choosePreset({ width: 1280, height: 720 }, 2);
    expect(s.store.getState().selection).toEqual({ x: 0, y: 0, width: 640, height: 360 });
    // At a ratio of 1 the preset is cut to the viewport.
    s.store.choosePreset({ width: 1920, height: 1080 }, 1);
    expect(s.store.getState().selection).toEqual({ x: 0, y: 0, width: 1000, height: 600 });
    expect(s.store.getState().full).toBe(false);
  });

  it("Full screen takes the whole viewport; the size and the presets' first entry say so", async () => {
    const s = await load();
    s.draw(100, 100, 300, 200);
    expect(s.html()).toContain('<option value="" selected="">Custom</option>');
    s.store.chooseFullScreen();
    expect(s.store.getState()).toMatchObject({ full: true, selection: { x: 0, y: 0, ...VIEW } });
    expect(s.html()).toContain(">Full screen</span>");
    expect(s.html()).toContain('<option value="" selected="">Full screen</option>');
  });
});

describe("switches", () => {
  it("an option goes to the backend, then the bar follows the snapshot read afterwards", async () => {
    const s = await load();
    s.draw(100, 100, 400, 300);
    expect(s.html()).toContain('class="su-tg icon" title="System audio" aria-label="System audio" aria-pressed="false"');
    s.setSnapshot({ options: { ...sampleState().options, system_audio: true } });
    s.store.setOption("system_audio", true);
    await settle();
    expect(s.sent().map(([c]) => c).slice(-2)).toEqual(["set_record_option", "get_state"]);
    expect(s.sent("set_record_option")).toEqual([["set_record_option", { name: "system_audio", value: true }]]);
    expect(s.html()).toContain('class="su-tg icon on" title="System audio"');
  });

  it("the microphone refused by the backend stays off and the refusal shows", async () => {
    const refusal =
      "Microphone access is off for Klavora. Check that the sound server (PulseAudio or PipeWire) is running and that a microphone is connected, then try again.";
    const s = await load({ set_record_option: () => Promise.reject(refusal) });
    s.draw(100, 100, 400, 300);
    s.store.setOption("microphone", true);
    await settle();
    expect(s.html()).toContain('<span class="su-tgwrap"><button type="button" class="su-tg half icon" title="Microphone"');
    expect(s.html()).toContain(`<div class="seltoast">${refusal}</div>`);
  });

  it("the camera switch moves at once; turning it on pins the bubble into the area 120 ms later, not for the whole screen", async () => {
    const s = await load();
    s.draw(100, 100, 400, 300);
    s.store.toggleCamera();
    expect(s.store.getState().cameraOn).toBe(true);
    await vi.advanceTimersByTimeAsync(119);
    expect(s.sent("pin_camera")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.sent("pin_camera")).toEqual([["pin_camera", { region: { x: 100, y: 100, width: 300, height: 200 } }]]);
    expect(s.sent("set_camera")).toEqual([["set_camera", { on: true }]]);
    // Moving the area re-pins once it rests; taking the whole screen cancels a pending pin.
    s.store.pointerDown({ x: 200, y: 200 });
    s.store.pointerMove({ x: 250, y: 200 });
    await vi.advanceTimersByTimeAsync(60);
    s.store.pointerMove({ x: 260, y: 200 });
    s.store.pointerUp();
    await vi.advanceTimersByTimeAsync(120);
    expect(s.sent("pin_camera").map(([, a]) => (a?.region as { x: number }).x)).toEqual([100, 160]);
    s.store.pointerMove({ x: 300, y: 200 });
    s.store.chooseFullScreen();
    await vi.advanceTimersByTimeAsync(500);
    expect(s.sent("pin_camera")).toHaveLength(2);
  });

  it("a refused camera turns the switch back and shows why", async () => {
    const s = await load({ set_camera: () => Promise.reject("That is not available in this version of Klavora yet.") });
    s.draw(100, 100, 400, 300);
    s.store.toggleCamera();
    await settle();
    expect(s.store.getState()).toMatchObject({ cameraOn: false, toast: "That is not available in this version of Klavora yet." });
  });

  it("the notifications switch is there on macOS only", async () => {
    const s = await load();
    s.draw(100, 100, 400, 300);
    expect(await s.bar("linux")).not.toContain("Hide notifications");
    expect(await s.bar("other")).not.toContain("Hide notifications");
    expect(await s.bar("mac")).toContain('title="Notifications will show in the recording" aria-label="Hide notifications"');
  });

  it.each([
    [false, false, "Pointer effects off"],
    [true, false, "Pointer: trails"],
    [true, true, "Pointer: trails and highlight"],
    [false, true, "Pointer: highlight"],
  ])("pointer effects trails=%s highlight=%s read %s", (trails, highlight, title) => {
    expect(pointerTitle(trails, highlight)).toBe(title);
  });
});

describe("device menus", () => {
  const mics: DeviceList = {
    permission: "granted",
    devices: [
      { id: "alsa.usb", name: "USB Headset", is_default: false },
      { id: "alsa.builtin", name: "Built-in Audio", is_default: true },
    ],
    selected: "alsa.usb",
  };

  it.each([
    ["denied, with devices listed (Linux)", "linux", { ...mics, permission: "denied" }, "microphone",
      "Microphone access is off for Klavora. Check that the sound server (PulseAudio or PipeWire) is running and that a microphone shows in Settings, Sound."],
    ["denied camera (Linux)", "linux", { ...mics, permission: "denied" }, "camera",
      "Camera access is off for Klavora. Your user needs permission to open the camera (usually membership of the video group)."],
    ["denied (macOS)", "mac", { ...mics, permission: "denied" }, "microphone",
      "Microphone access is off for Klavora. Turn it on in System Settings, Privacy & Security, Microphone."],
    ["denied camera (elsewhere)", "other", { ...mics, permission: "denied" }, "camera",
      'Camera access is off for desktop apps. Turn it on in Settings, Privacy & security, Camera, under "Let desktop apps access your camera".'],
    ["nothing plugged in", "linux", { ...mics, devices: [] as DeviceList["devices"] }, "microphone", "Nothing plugged in."],
    ["no answer yet", "linux", null, "microphone", "Looking…"],
  ] as const)("%s", (_name, platform, list, kind, text) => {
    expect(deviceMenuContent(list, kind, platform)).toBe(text);
  });

  it("lists the system default and each device, marking the chosen one; a choice closes the menu and is sent", async () => {
    const s = await load({ list_input_devices: mics });
    s.draw(100, 100, 400, 300);
    s.store.toggleMenu("microphone");
    expect(s.html()).toContain('<p class="su-menu-text">Looking…</p>');
    await settle();
    const html = s.html();
    expect(html).toContain('aria-checked="false" class="su-menu-item">System default</button>');
    expect(html).toContain('aria-checked="true" class="su-menu-item on">USB Headset</button>');
    expect(html).toContain('aria-checked="false" class="su-menu-item">Built-in Audio</button>');
    s.store.chooseDevice("microphone", null);
    await settle();
    expect(s.store.getState().menu).toBeNull();
    expect(s.sent("list_input_devices")).toEqual([["list_input_devices", { kind: "microphone" }]]);
    expect(s.sent("set_input_device")).toEqual([["set_input_device", { kind: "microphone", id: null }]]);
  });

  it("the denied text shows in the bar's menu even when devices are listed", async () => {
    const s = await load({ list_input_devices: { ...mics, permission: "denied" } });
    s.draw(100, 100, 400, 300);
    s.store.toggleMenu("microphone");
    await settle();
    expect(s.html()).toContain("Microphone access is off for Klavora. Check that the sound server");
    expect(s.html()).not.toContain("USB Headset");
  });

  it("drops an answer that comes after its menu closed; a new opening shows the last answer until the next", async () => {
    let answer: (list: DeviceList) => void = () => {};
    const s = await load({ list_input_devices: () => new Promise((resolve) => (answer = resolve)) });
    s.draw(100, 100, 400, 300);
    s.store.toggleMenu("camera");
    s.store.toggleMenu("camera");
    answer({ ...mics, permission: "denied" });
    await settle();
    expect(s.store.getState().deviceLists).toEqual({});
    s.store.toggleMenu("camera");
    answer(mics);
    await settle();
    s.store.closeMenu();
    s.store.toggleMenu("camera");
    expect(s.html()).toContain("USB Headset");
    // A failed listing shows its text; a press on the veil closes the menu.
    const f = await load({ list_input_devices: () => Promise.reject("the sound server did not answer") });
    f.draw(100, 100, 400, 300);
    f.store.toggleMenu("microphone");
    await settle();
    expect(f.store.getState().toast).toBe("the sound server did not answer");
    f.store.pointerDown({ x: 900, y: 50 });
    expect(f.store.getState().menu).toBeNull();
  });
});

describe("brand and account note", () => {
  it("choosing a brand sends it and reads the snapshot again; an unknown record brand shows the default accent", async () => {
    const s = await load({}, { record_brand_id: "gone" });
    s.draw(100, 100, 400, 300);
    expect(s.html()).toContain('<span class="su-dot" style="background:#EC008C"></span>');
    s.setSnapshot({ record_brand_id: "b2" });
    s.store.setBrand("b2");
    await settle();
    expect(s.sent().map(([c]) => c).slice(-2)).toEqual(["set_record_brand", "get_state"]);
    expect(s.html()).toContain('<span class="su-dot" style="background:#0070f3"></span>');
  });

  it.each([
    ["signed out by the service", { needs_signin: true }, "Signed out. Recordings are saved locally.", "Sign in"],
    ["never signed in, no client key", {}, "Recordings are saved on this computer. Create a free account to share them as links.", "Create a free account"],
  ])("%s: the note and its button", async (_name, patch, text, button) => {
    const s = await load({}, patch);
    s.draw(100, 100, 400, 300);
    expect(s.html()).toContain(`<span>${text}</span><button type="button">${button}</button>`);
    s.store.signInFromNote();
    s.store.signInFromNote();
    await settle();
    expect(s.sent().map(([c]) => c).filter((c) => c === "cancel_selection" || c === "sign_in")).toEqual(["cancel_selection", "sign_in"]);
    expect(s.store.getState().finishing).toBe(true);
  });

  it("no note when signed in, when a client key is set, or before the first snapshot", async () => {
    const signedIn = await load({}, { account: { email: "sam@example.com", name: null, plan: "free" } });
    signedIn.draw(100, 100, 400, 300);
    expect(signedIn.html()).not.toContain("su-note");
    const keyed = await load({}, { settings: { ...sampleState().settings, client_token: "ck_1" } });
    keyed.draw(100, 100, 400, 300);
    expect(keyed.html()).not.toContain("su-note");
    const early = await load({ get_state: () => new Promise(() => {}) });
    early.draw(100, 100, 400, 300);
    expect(early.html()).not.toContain("su-note");
  });
});
