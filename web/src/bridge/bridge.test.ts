import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell, sampleState } from "../test-support/fakeShell";
import { BRIDGE_COMMANDS, COMMAND_ARGS, type CommandName } from "./commands";
import type { StateView } from "./types";

type Bridge = typeof import("./index");

async function loadWithShell(): Promise<{ bridge: Bridge; shell: FakeShell }> {
  const shell = new FakeShell();
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  return { bridge: await import("./index"), shell };
}

async function loadInBrowser(): Promise<Bridge> {
  vi.stubGlobal("window", {});
  vi.resetModules();
  return import("./index");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

const region = { x: 10, y: 20, width: 300, height: 200 };
const settings = { fps: 30, quality: "1080p", shortcut_record: "Control+Alt+R" } as never;

// Every command wrapper: how a view calls it, and exactly what must reach the shell.
const commandCases: Array<{ wrapper: keyof Bridge; args: unknown[]; cmd: string; sent: Record<string, unknown> }> = [
  { wrapper: "getState", args: [], cmd: "get_state", sent: {} },
  { wrapper: "shortcutStatus", args: [], cmd: "shortcut_status", sent: {} },
  { wrapper: "pickFolder", args: [], cmd: "pick_folder", sent: { start: null, folder: null } },
  {
    wrapper: "pickFolder",
    args: ["/home/u/Videos", "movies_dir"],
    cmd: "pick_folder",
    sent: { start: "/home/u/Videos", folder: "movies_dir" },
  },
  { wrapper: "pickFolder", args: [null, "pictures_dir"], cmd: "pick_folder", sent: { start: null, folder: "pictures_dir" } },
  { wrapper: "setSettings", args: [settings], cmd: "set_settings", sent: { settings } },
  { wrapper: "openSite", args: [], cmd: "open_site", sent: { path: null } },
  { wrapper: "openSite", args: ["/pricing"], cmd: "open_site", sent: { path: "/pricing" } },
  { wrapper: "relaunch", args: [], cmd: "relaunch", sent: {} },
  { wrapper: "quitApp", args: [], cmd: "quit_app", sent: {} },
  { wrapper: "requestPermission", args: [], cmd: "request_permission", sent: {} },
  { wrapper: "openScreenRecordingSettings", args: [], cmd: "open_screen_recording_settings", sent: {} },
  { wrapper: "listInputDevices", args: ["camera"], cmd: "list_input_devices", sent: { kind: "camera" } },
  { wrapper: "requestDevicePermission", args: ["microphone"], cmd: "request_device_permission", sent: { kind: "microphone" } },
  { wrapper: "setInputDevice", args: ["camera"], cmd: "set_input_device", sent: { kind: "camera", id: null } },
  { wrapper: "setInputDevice", args: ["microphone", "mic-2"], cmd: "set_input_device", sent: { kind: "microphone", id: "mic-2" } },
  { wrapper: "openItem", args: ["c1"], cmd: "open_item", sent: { id: "c1" } },
  { wrapper: "revealItem", args: ["c1"], cmd: "reveal_item", sent: { id: "c1" } },
  { wrapper: "copyItemPath", args: ["c1"], cmd: "copy_item_path", sent: { id: "c1" } },
  { wrapper: "copyItemLink", args: ["c1"], cmd: "copy_item_link", sent: { id: "c1" } },
  { wrapper: "openItemLink", args: ["c1"], cmd: "open_item_link", sent: { id: "c1" } },
  { wrapper: "renameItem", args: ["c1", "Demo"], cmd: "rename_item", sent: { id: "c1", name: "Demo" } },
  { wrapper: "acceptSuggestedTitle", args: ["c1"], cmd: "use_suggested_title", sent: { id: "c1" } },
  { wrapper: "moveItem", args: ["c1", "b2"], cmd: "move_item", sent: { id: "c1", brandId: "b2" } },
  { wrapper: "deleteItem", args: ["c1"], cmd: "delete_item", sent: { id: "c1" } },
  { wrapper: "openCaptureFolder", args: [], cmd: "open_capture_folder", sent: {} },
  { wrapper: "uploadItem", args: ["c1"], cmd: "upload_item", sent: { id: "c1" } },
  { wrapper: "syncNow", args: [], cmd: "sync_now", sent: {} },
  { wrapper: "copyRemoteLink", args: ["r1"], cmd: "copy_remote_link", sent: { id: "r1" } },
  { wrapper: "openRemoteLink", args: ["r1"], cmd: "open_remote_link", sent: { id: "r1" } },
  { wrapper: "startRecording", args: [], cmd: "start_recording", sent: {} },
  { wrapper: "stopRecording", args: [], cmd: "stop_recording", sent: {} },
  { wrapper: "pauseRecording", args: [], cmd: "pause_recording", sent: {} },
  { wrapper: "resumeRecording", args: [], cmd: "resume_recording", sent: {} },
  { wrapper: "restartRecording", args: [], cmd: "restart_recording", sent: {} },
  { wrapper: "countdownDone", args: [], cmd: "countdown_done", sent: {} },
  { wrapper: "cancelCountdown", args: [], cmd: "cancel_countdown", sent: {} },
  { wrapper: "beginScreenshot", args: [], cmd: "begin_screenshot", sent: {} },
  { wrapper: "listOverlayWindows", args: [], cmd: "list_overlay_windows", sent: {} },
  { wrapper: "finishSelection", args: [region], cmd: "finish_selection", sent: { region, label: null } },
  { wrapper: "finishSelection", args: [region, "Terminal"], cmd: "finish_selection", sent: { region, label: "Terminal" } },
  { wrapper: "finishSelectionRecord", args: [], cmd: "finish_selection_record", sent: { region: null, label: null } },
  { wrapper: "finishSelectionRecord", args: [region, "Editor"], cmd: "finish_selection_record", sent: { region, label: "Editor" } },
  { wrapper: "cancelSelection", args: [], cmd: "cancel_selection", sent: {} },
  { wrapper: "setRecordOption", args: ["system_audio", true], cmd: "set_record_option", sent: { name: "system_audio", value: true } },
  { wrapper: "openAnnotator", args: ["c1"], cmd: "open_annotator", sent: { id: "c1" } },
  {
    wrapper: "saveAnnotation",
    args: ["c1", new Uint8Array([137, 80, 78, 71]), true],
    cmd: "save_annotation",
    sent: { id: "c1", bytes: [137, 80, 78, 71], asCopy: true },
  },
  { wrapper: "copyPngToClipboard", args: [new Uint8Array([1, 255])], cmd: "copy_png_to_clipboard", sent: { bytes: [1, 255] } },
  { wrapper: "getHud", args: [], cmd: "get_hud", sent: {} },
  { wrapper: "hideHud", args: [], cmd: "hide_hud", sent: {} },
  { wrapper: "openPreferences", args: [], cmd: "open_preferences", sent: { tab: null } },
  { wrapper: "openPreferences", args: ["account"], cmd: "open_preferences", sent: { tab: "account" } },
  { wrapper: "openOnboarding", args: [], cmd: "open_onboarding", sent: {} },
  { wrapper: "finishOnboarding", args: [], cmd: "finish_onboarding", sent: {} },
  { wrapper: "setCamera", args: [false], cmd: "set_camera", sent: { on: false } },
  { wrapper: "pinCamera", args: [], cmd: "pin_camera", sent: { region: null } },
  { wrapper: "pinCamera", args: [region], cmd: "pin_camera", sent: { region } },
  { wrapper: "setCameraShape", args: ["portrait"], cmd: "set_camera_shape", sent: { shape: "portrait" } },
  { wrapper: "resizeCamera", args: [240.5], cmd: "resize_camera", sent: { size: 241 } },
  { wrapper: "resizeCamera", args: [180.2], cmd: "resize_camera", sent: { size: 180 } },
  { wrapper: "getPrompter", args: [], cmd: "get_prompter", sent: {} },
  {
    wrapper: "savePrompter",
    args: [{ script: "Hello" }],
    cmd: "save_prompter",
    sent: { script: "Hello", speed: null, size: null, autoplay: null },
  },
  {
    wrapper: "savePrompter",
    args: [{ speed: 6, size: 40, autoplay: false, script: "" }],
    cmd: "save_prompter",
    sent: { script: "", speed: 6, size: 40, autoplay: false },
  },
  { wrapper: "openPrompter", args: [], cmd: "open_prompter", sent: {} },
  { wrapper: "signIn", args: [], cmd: "sign_in", sent: {} },
  { wrapper: "signOut", args: [], cmd: "sign_out", sent: {} },
  { wrapper: "accountUsage", args: [], cmd: "account_usage", sent: {} },
  { wrapper: "setRecordBrand", args: ["b2"], cmd: "set_record_brand", sent: { id: "b2" } },
  { wrapper: "refreshBrands", args: [], cmd: "refresh_brands", sent: {} },
  { wrapper: "trackEvent", args: ["app_thing_done"], cmd: "track_event", sent: { name: "app_thing_done", props: null } },
  { wrapper: "trackEvent", args: ["app_thing_done", { via: "menu" }], cmd: "track_event", sent: { name: "app_thing_done", props: { via: "menu" } } },
];

// Exports of the bridge that are not command wrappers.
const NOT_COMMANDS = [
  "hasShellBridge",
  "onState",
  "onHud",
  "onHeartbeat",
  "onPrompterKey",
  "onPrefsTab",
  "onCheckUpdates",
  "onCameraShape",
  "onCameraDevice",
  "closeOwnWindow",
  "startWindowDrag",
  "fileSrc",
  "previewUpdateCheck",
  "NO_SHELL_TEXT",
];

describe("command wrappers inside the app", () => {
  it.each(commandCases)("$wrapper($args) sends $cmd", async ({ wrapper, args, cmd, sent }) => {
    const { bridge, shell } = await loadWithShell();
    const fn = bridge[wrapper] as (...a: unknown[]) => unknown;
    await fn(...args);
    expect(shell.commandsSent()).toEqual([[cmd, sent]]);
  });

  it("covers every command the views call, each with one wrapper", async () => {
    const { bridge } = await loadWithShell();
    // The list itself is held to the backend's table by contract.test.ts.
    expect(new Set(commandCases.map((c) => c.cmd))).toEqual(new Set(BRIDGE_COMMANDS));
    for (const { cmd, sent } of commandCases) expect(Object.keys(sent)).toEqual(COMMAND_ARGS[cmd as CommandName]);
    const wrappers = Object.keys(bridge).filter((k) => !NOT_COMMANDS.includes(k));
    expect(new Set(wrappers)).toEqual(new Set(commandCases.map((c) => c.wrapper)));
  });

  it("resolves with the answer and rejects with the command's own error text", async () => {
    const { bridge, shell } = await loadWithShell();
    shell.answer = async (cmd) => {
      if (cmd === "sync_now") return 3;
      throw "unknown capture";
    };
    await expect(bridge.syncNow()).resolves.toBe(3);
    await expect(bridge.openItem("nope")).rejects.toBe("unknown capture");
  });

  it("track_event swallows every failure and gives nothing to wait on", async () => {
    // A rejection left unhandled would fail this run: vitest reports unhandled rejections as errors.
    const { bridge, shell } = await loadWithShell();
    shell.answer = async () => {
      throw "analytics off";
    };
    expect(bridge.trackEvent("app_a")).toBeUndefined();
    shell.invoke = () => {
      throw new Error("shell broken");
    };
    expect(() => bridge.trackEvent("app_b")).not.toThrow();
    await new Promise((r) => setTimeout(r, 20));
  });

  it("converts file paths through the shell's asset protocol", async () => {
    const { bridge, shell } = await loadWithShell();
    const spy = vi.spyOn(shell, "convertFileSrc");
    expect(bridge.fileSrc("/home/u/Pictures/Klavora/a b.png")).toBe(
      "asset://localhost/%2Fhome%2Fu%2FPictures%2FKlavora%2Fa%20b.png",
    );
    expect(spy).toHaveBeenCalledWith("/home/u/Pictures/Klavora/a b.png", "asset");
  });

  it("closes its own window through the window chunk", async () => {
    const { bridge, shell } = await loadWithShell();
    await bridge.closeOwnWindow();
    await bridge.closeOwnWindow();
    expect(shell.sent).toEqual([
      ["plugin:window|close", { label: null }],
      ["plugin:window|close", { label: null }],
    ]);
  });

  it("hands a drag of its own window to the shell", async () => {
    const { bridge, shell } = await loadWithShell();
    await bridge.startWindowDrag();
    expect(shell.sent).toEqual([["plugin:window|start_dragging", undefined]]);
  });
});

describe("event subscriptions inside the app", () => {
  it("listens with target Any, hands over only the payload, and unsubscribes in order", async () => {
    const { bridge, shell } = await loadWithShell();
    const got: unknown[] = [];
    const stop = await bridge.onState((s) => got.push(s));
    const [cmd, args] = shell.sent[0];
    expect(cmd).toBe("plugin:event|listen");
    expect(args).toEqual({ event: "state", target: { kind: "Any" }, handler: expect.any(Number) });

    shell.emit("state", { permission: "granted" });
    shell.emit("hud", { title: "not for this handler" });
    expect(got).toEqual([{ permission: "granted" }]);

    // The state also listens to the recording clock's ticks; stopping ends both listeners.
    const [, tickArgs] = shell.sent[1];
    expect(tickArgs).toEqual({ event: "recording-status", target: { kind: "Any" }, handler: expect.any(Number) });
    shell.log.length = 0;
    stop();
    expect(shell.log).toEqual([
      `unregister ${args!.handler}`,
      "invoke plugin:event|unlisten",
      `unregister ${tickArgs!.handler}`,
      "invoke plugin:event|unlisten",
    ]);
    expect(shell.sent.filter(([c]) => c === "plugin:event|unlisten").map(([, a]) => a!.event)).toEqual([
      "state",
      "recording-status",
    ]);

    // Even a late delivery from the shell no longer reaches the handler.
    shell.emitToCallbacks("state", { permission: "denied" });
    expect(got).toHaveLength(1);
    stop();
    expect(shell.sent.filter(([c]) => c === "plugin:event|unlisten")).toHaveLength(2);
  });

  it("lays the recording clock's ticks over the last whole state, only for the recording it shows", async () => {
    const { bridge, shell } = await loadWithShell();
    const got: StateView[] = [];
    await bridge.onState((s) => got.push(s));
    const tick = (started_at_ms: number | null, elapsed_ms: number, active = true) =>
      shell.emit("recording-status", { active, paused: false, elapsed_ms, started_at_ms });

    // No whole state seen yet, or one without a recording: a tick has nothing to belong to.
    tick(5, 1_000);
    shell.emit("state", sampleState());
    tick(5, 1_000);
    expect(got).toHaveLength(1);

    const recording = sampleState({ recording: { active: true, paused: false, elapsed_ms: 0, started_at_ms: 5 } });
    shell.emit("state", recording);
    tick(5, 2_000);
    expect(got).toHaveLength(3);
    expect(got[2].recording.elapsed_ms).toBe(2_000);
    expect(got[2].items).toBe(got[1].items);
    // A tick of another recording (one sent just before a stop, arriving after the next start) is dropped.
    tick(4, 9_000);
    expect(got).toHaveLength(3);
    // After the stop's whole state, a late tick of the finished recording does not bring it back.
    shell.emit("state", sampleState());
    tick(5, 3_000);
    expect(got).toHaveLength(4);
    expect(got[3].recording.active).toBe(false);
  });

  it("delivers hud, heartbeat and prompter-key payloads to their own handlers", async () => {
    const { bridge, shell } = await loadWithShell();
    const hud = vi.fn();
    const beat = vi.fn();
    const key = vi.fn();
    await bridge.onHud(hud);
    await bridge.onHeartbeat(beat);
    await bridge.onPrompterKey(key);
    expect(shell.sent.map(([, a]) => a!.event)).toEqual(["hud", "heartbeat", "prompter-key"]);
    shell.emit("hud", { title: "Recording saved" });
    shell.emit("heartbeat", null);
    shell.emit("prompter-key", "faster");
    expect(hud).toHaveBeenCalledWith({ title: "Recording saved" });
    expect(beat).toHaveBeenCalledWith();
    expect(key).toHaveBeenCalledWith("faster");
  });

  it("a refused listen rejects and leaves no callback behind", async () => {
    const { bridge, shell } = await loadWithShell();
    const original = shell.invoke.bind(shell);
    shell.invoke = (cmd, args) => (cmd === "plugin:event|listen" ? Promise.reject("not allowed") : original(cmd, args));
    await expect(bridge.onState(() => {})).rejects.toBe("not allowed");
    expect(shell.log.at(-1)).toMatch(/^unregister \d+$/);
  });
});

describe("in a plain browser", () => {
  it("has no shell bridge, and the preview harness answers", async () => {
    const bridge = await loadInBrowser();
    expect(bridge.hasShellBridge).toBe(false);
    const state = await bridge.getState();
    expect(state.items.length).toBeGreaterThan(0);
    expect(state.brands.length).toBeGreaterThan(0);
    await expect(bridge.getPrompter()).resolves.toMatchObject({ speed: 4, size: 34, autoplay: true });
    await expect(bridge.uploadItem("nope")).rejects.toBe("unknown capture");
  });

  it("the update check reports the version of the page's update parameter, and nothing inside the app", async () => {
    vi.stubGlobal("location", { search: "?update=0.6.1", hash: "" });
    const bridge = await loadInBrowser();
    await expect(bridge.previewUpdateCheck()).resolves.toEqual({ version: "0.6.1" });
    const inApp = await loadWithShell();
    await expect(inApp.bridge.previewUpdateCheck()).resolves.toBeNull();
    expect(inApp.shell.sent).toEqual([]);
  });

  it("also works where there is no window object at all", async () => {
    vi.resetModules();
    const bridge = await import("./index");
    expect(bridge.hasShellBridge).toBe(false);
    expect(bridge.trackEvent("app_x", { a: 1 })).toBeUndefined();
    await expect(bridge.closeOwnWindow()).resolves.toBeUndefined();
  });

  it("track_event sends nothing and never fails; closing the window does nothing", async () => {
    const bridge = await loadInBrowser();
    const harness = await import("../preview/harness");
    const spy = vi.spyOn(harness.previewMock(), "call");
    expect(bridge.trackEvent("app_popover_opened", { via: "tray" })).toBeUndefined();
    await expect(bridge.closeOwnWindow()).resolves.toBeUndefined();
    await expect(bridge.startWindowDrag()).resolves.toBeUndefined();
    expect(spy).not.toHaveBeenCalled();
  });

  it("state changes reach a subscriber until it unsubscribes", async () => {
    const bridge = await loadInBrowser();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await bridge.onState(first);
    await bridge.onState(second);

    await bridge.setCamera(true);
    expect(first).toHaveBeenCalledTimes(1);
    expect(first.mock.calls[0][0].camera_on).toBe(true);

    stopFirst();
    await bridge.setCamera(false);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);

    // Each subscriber gets its own items list, so one view's edits cannot leak into another's.
    const [a] = second.mock.calls[0];
    const [b] = second.mock.calls[1];
    expect(a.items).not.toBe(b.items);
  });

  it("hud, heartbeat and prompter-key subscriptions never fire and unsubscribe quietly", async () => {
    const bridge = await loadInBrowser();
    const stops = await Promise.all([bridge.onHud(vi.fn()), bridge.onHeartbeat(vi.fn()), bridge.onPrompterKey(vi.fn())]);
    for (const stop of stops) expect(() => stop()).not.toThrow();
  });
});
