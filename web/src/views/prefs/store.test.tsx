import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StateView } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";

const settle = () => vi.advanceTimersByTimeAsync(0);

async function load(tab: unknown, answers: Record<string, (args?: Record<string, unknown>) => unknown> = {}, snap?: StateView) {
  const shell = new FakeShell();
  const state = snap ?? sampleState();
  shell.answer = async (cmd, args) => {
    if (answers[cmd]) return answers[cmd](args);
    if (cmd === "get_state") return state;
    if (cmd === "shortcut_status") return [];
    return null;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell, addEventListener() {}, removeEventListener() {} });
  vi.resetModules();
  const { PrefsStore } = await import("./store");
  const { PreferencesFace } = await import("./PreferencesView");
  const store = new PrefsStore(tab);
  const stop = store.start();
  await settle();
  const sent = (name: string) => shell.commandsSent().filter(([c]) => c === name);
  const html = () => renderToStaticMarkup(<PreferencesFace state={store.getState()} store={store} />);
  return { shell, store, stop, sent, html };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("tabs", () => {
  it("opens on the address's tab, General for any other name", async () => {
    expect((await load("shortcuts")).store.getState().tab).toBe("shortcuts");
    expect((await load("nonsense")).store.getState().tab).toBe("general");
    expect((await load(undefined)).store.getState().tab).toBe("general");
  });

  it("follows prefs-tab events for the four names only, without analytics", async () => {
    const { shell, store, sent } = await load("general");
    shell.emit("prefs-tab", "account");
    await settle();
    expect(store.getState().tab).toBe("account");
    expect(sent("account_usage")).toHaveLength(1);
    shell.emit("prefs-tab", "nonsense");
    await settle();
    expect(store.getState().tab).toBe("account");
    expect(sent("track_event")).toHaveLength(0);
    store.pressTab("shortcuts");
    await settle();
    expect(sent("track_event")[0][1]).toEqual({ name: "app_preferences_tab", props: { tab: "shortcuts" } });
    expect(sent("shortcut_status")).toHaveLength(1);
  });
});

describe("writing settings", () => {
  it("sends the whole record at once, the second change carrying the first", async () => {
    const { store, sent } = await load("general");
    store.write({ share_usage: false });
    store.write({ launch_at_login: true });
    await settle();
    const records = sent("set_settings").map(([, a]) => a!.settings as Record<string, unknown>);
    expect(records).toHaveLength(2);
    expect(records[1]).toMatchObject({ share_usage: false, launch_at_login: true, fps: sampleState().settings.fps });
    expect(Object.keys(records[1]).sort()).toEqual(Object.keys(sampleState().settings).sort());
  });

  it("a refusal shows the backend's words and the stored value comes back", async () => {
    const { store, html } = await load("shortcuts", {
      set_settings: () => {
        throw "Another app already owns Control+Alt+K. Choose another combination.";
      },
    });
    store.write({ shortcut_record: "Control+Alt+K" });
    expect(store.getState().snapshot!.settings.shortcut_record).toBe("Control+Alt+K");
    await settle();
    expect(store.getState().note).toBe("Another app already owns Control+Alt+K. Choose another combination.");
    expect(store.getState().snapshot!.settings.shortcut_record).toBe(sampleState().settings.shortcut_record);
    expect(html()).toContain("Another app already owns Control+Alt+K");
    await vi.advanceTimersByTimeAsync(2200);
    expect(store.getState().note).toBeNull();
  });

  it("marks refused shortcuts and asks again after a shortcut change", async () => {
    let refused = ["pause"];
    const { store, sent, html } = await load("shortcuts", { shortcut_status: () => refused });
    expect(store.getState().refused).toEqual(["pause"]);
    expect(html()).toContain("in use by another app");
    expect(html()).toContain("Another app already owns this combination");
    refused = [];
    store.write({ shortcut_pause: "Control+Alt+F9" });
    await settle();
    expect(sent("shortcut_status")).toHaveLength(2);
    expect(html()).not.toContain("in use by another app");
  });

  it("a chosen folder becomes the setting; a cancelled choice changes nothing", async () => {
    let chosen: string | null = "/home/u/Clips";
    const { store, sent } = await load("general", { pick_folder: () => chosen });
    store.chooseFolder("movies_dir");
    await settle();
    expect(sent("pick_folder")[0][1]).toEqual({ start: null, folder: "movies_dir" });
    expect((sent("set_settings")[0][1]!.settings as { movies_dir: string }).movies_dir).toBe("/home/u/Clips");
    chosen = null;
    store.chooseFolder("pictures_dir");
    await settle();
    expect(sent("pick_folder")[1][1]).toEqual({ start: null, folder: "pictures_dir" });
    expect(sent("set_settings")).toHaveLength(1);
  });

  it("greys the upload follow-ups while automatic upload is off, keeping their values", async () => {
    const snap = sampleState();
    snap.settings = { ...snap.settings, auto_upload: false, open_after_upload: true };
    const { html } = await load("behavior", {}, snap);
    expect(html()).toMatch(/class="crow off"><input type="checkbox" disabled="" checked=""/);
  });

  it("shows 30 fps for a stored rate of 24", async () => {
    const snap = sampleState();
    snap.settings = { ...snap.settings, fps: 24 };
    const { html } = await load("behavior", {}, snap);
    expect(html()).toMatch(/<option value="30" selected="">30 fps/);
  });
});

describe("account tab", () => {
  it("signed out: Sign in starts the browser sign-in with a note", async () => {
    const { store, sent, html } = await load("account", {}, sampleState({ account: null }));
    expect(html()).toContain("Not signed in");
    store.signIn();
    await settle();
    expect(sent("sign_in")).toHaveLength(1);
    expect(store.getState().note).toBe("Finish signing in in your browser");
  });

  it("shows the plan and storage, and reloads the usage when the account changes", async () => {
    const usage = { plan: "free", bytes: 2_400_000_000, capBytes: 10 * 1024 ** 3, grabs: 1, activeLinks: 1 };
    const snap = sampleState({ account: { email: "zoe@example.com", name: null, plan: "free" } });
    const { shell, store, sent, html } = await load("account", { account_usage: () => usage }, snap);
    expect(html()).toContain("2.2 GB of 10 GB · 1 capture, 1 live link");
    expect(html()).toContain("Upgrade to Pro");
    expect(html()).toContain(">Z<");
    shell.emit("state", sampleState({ account: { email: "ana@example.com", name: "Ana", plan: "pro" } }));
    await settle();
    expect(sent("account_usage")).toHaveLength(2);
    store.signOut();
    await settle();
    expect(store.getState().note).toBe("Signed out");
  });

  it("a failed usage call reads as not available", async () => {
    const snap = sampleState({ account: { email: "zoe@example.com", name: null, plan: "free" } });
    const { html } = await load("account", { account_usage: () => Promise.reject("offline") }, snap);
    expect(html()).toContain("Not available right now.");
  });
});

describe("update check", () => {
  it("the tray's check-updates event runs a manual check and shows its answer", async () => {
    let found: unknown = null;
    const { shell, store, sent, html } = await load("general", { "plugin:updater|check": () => found });
    shell.emit("check-updates", null);
    await settle();
    expect(store.getState().busy).toBe(false);
    expect(store.getState().note).toBe("Klavora is up to date");
    expect(sent("track_event").map(([, a]) => a!.name)).toContain("app_update_checked");
    found = { rid: 4, version: "0.9.0" };
    store.checkUpdates();
    await settle();
    expect(store.getState().note).toBe("Klavora 0.9.0 is available");
    expect(html()).toContain("Install 0.9.0 and restart");
  });

  it("a failed check shows the updater's own words", async () => {
    const { store } = await load("general", {
      "plugin:updater|check": () => Promise.reject("the update feed could not be fetched: timeout"),
    });
    store.checkUpdates();
    await settle();
    expect(store.getState().note).toBe("the update feed could not be fetched: timeout");
  });
});
