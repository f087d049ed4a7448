import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import { NOT_X11_NOTE, welcomeTexts } from "./words";

const withKeys = (record: string, screenshot: string, pause: string) =>
  sampleState({
    settings: { ...sampleState().settings, shortcut_record: record, shortcut_screenshot: screenshot, shortcut_pause: pause },
  });

describe("welcome steps", () => {
  it("names the user's own shortcuts in Linux key names", () => {
    const t = welcomeTexts(withKeys("Control+Alt+R", "Super+Shift+F5", "Control+Alt+p"), "linux");
    expect(t.steps.map((s) => s.text)).toEqual([
      "Click the tray icon, or press Ctrl+Alt+R from anywhere.",
      "The whole screen, a single window, or an area you drag out. Your microphone, your computer's sound, and a camera bubble each have their own switch.",
      "Ctrl+Alt+P pauses and resumes. When you stop, the share link is already on your clipboard, because the upload runs while you record.",
      "Press Super+Shift+F5, or pick Screenshot from the tray. It works the same way, and gets its own link too.",
    ]);
    expect(t.lead).toContain("tray");
    expect(t.notes).toEqual([]);
  });

  it("leaves blank shortcuts out", () => {
    const t = welcomeTexts(withKeys(" ", "", ""), "linux");
    expect(t.steps[0].text).toBe("Click the tray icon.");
    expect(t.steps[2].text.startsWith("When you stop")).toBe(true);
    expect(t.steps[3].text).toBe("Pick Screenshot from the tray. It works the same way, and gets its own link too.");
  });

  it("says when the session cannot capture the screen, on Linux only", () => {
    const denied = sampleState({ permission: "denied" });
    expect(welcomeTexts(denied, "linux").notes).toEqual([NOT_X11_NOTE]);
    expect(welcomeTexts(denied, "other").notes).toEqual([]);
  });

  it.each([
    ["other", "denied", "denied", "Windows has the microphone and camera switched off for desktop apps. Turn them on in Settings, under Privacy & security."],
    ["other", "granted", "denied", "Windows has the camera switched off for desktop apps. Turn it on in Settings, under Privacy & security."],
    ["linux", "denied", "not-determined", "Klavora cannot use the microphone right now: the microphone needs the sound server (PulseAudio or PipeWire) running."],
  ] as const)("device note on %s (mic %s, camera %s)", (kind, mic, cam, text) => {
    const t = welcomeTexts(sampleState({ microphone_permission: mic, camera_permission: cam }), kind);
    expect(t.notes).toEqual([text]);
  });
});

describe("the welcome window", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("shows the steps once a snapshot is there, and Done ends onboarding once", async () => {
    const shell = new FakeShell();
    shell.answer = async (cmd) => (cmd === "get_state" ? withKeys("Control+Alt+R", "", "") : null);
    vi.stubGlobal("window", { __KLAVORA__: shell });
    vi.resetModules();
    const { OnboardingStore } = await import("./store");
    const { WelcomeSteps } = await import("./OnboardingView");
    const store = new OnboardingStore();
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(0);
    const snap = store.getState().snapshot!;
    const html = renderToStaticMarkup(<WelcomeSteps snapshot={snap} kind="linux" />);
    expect(html).toContain("Welcome to Klavora");
    expect(html).toContain("press Ctrl+Alt+R from anywhere");
    expect(html).toContain(">Done<");
    store.done();
    store.done();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.commandsSent().filter(([c]) => c === "finish_onboarding")).toHaveLength(1);
    stop();
  });

  it("shows a failed Done in the footer", async () => {
    const shell = new FakeShell();
    shell.answer = async (cmd) => {
      if (cmd === "finish_onboarding") throw "settings are busy";
      return sampleState();
    };
    vi.stubGlobal("window", { __KLAVORA__: shell });
    vi.resetModules();
    const { OnboardingStore } = await import("./store");
    const store = new OnboardingStore();
    store.start();
    store.done();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().error).toBe("settings are busy");
    expect(store.getState().finishing).toBe(false);
  });
});
