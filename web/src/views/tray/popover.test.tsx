import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StateView } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import { brandById, elapsedSeconds, headerPill, listEntries, middleBox } from "./model";

type StoreModule = typeof import("./store");
type ViewModule = typeof import("./TrayPopover");

const T0 = 1_800_000_000_000;

/** Loads the popover against a stubbed shell whose commands answer from `answers` (a function may throw). */
async function load(answers: Record<string, unknown | ((args?: Record<string, unknown>) => unknown)> = {}) {
  const shell = new FakeShell();
  shell.answer = async (cmd, args) => {
    if (cmd === "plugin:app|version") return "0.5.20";
    const a = cmd in answers ? answers[cmd] : cmd === "get_state" ? sampleState() : null;
    return typeof a === "function" ? (a as (x?: Record<string, unknown>) => unknown)(args) : a;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod: StoreModule = await import("./store");
  const view: ViewModule = await import("./TrayPopover");
  const store = new mod.PopoverStore();
  return { shell, mod, view, store };
}

/** Lets pending promise callbacks run without moving the fake clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("what the popover shows", () => {
  const recording = (paused: boolean) =>
    sampleState({ recording: { active: true, paused, elapsed_ms: 61_000, started_at_ms: T0 - 61_000 } });

  it("keeps the recording clock running between state events, and still while paused", () => {
    expect(headerPill(recording(false), elapsedSeconds(recording(false), T0 + 4_500, T0))).toMatchObject({
      kind: "live",
      text: "1:05",
    });
    expect(headerPill(recording(true), elapsedSeconds(recording(true), T0 + 4_500, T0))).toMatchObject({
      kind: "live",
      paused: true,
      text: "Paused 1:01",
    });
  });

  it.each([
    [{ sync: { done: 3, total: 3 } }, "busy", "Uploading 3 of 3"],
    [{ sync: { done: 0, total: 4 } }, "busy", "Uploading 1 of 4"],
    [{ sync: { done: 0, total: 1 } }, "busy", "Uploading…"],
    [{ uploads: [{ id: "a", sent: 1, total: 2 }, { id: "b", sent: 0, total: 2 }] }, "busy", "Uploading 2…"],
    [{ uploads: [{ id: "a", sent: 1, total: 2 }] }, "busy", "Uploading…"],
    [{ needs_signin: true }, "signin", "Sign in"],
    [{ account: null }, "free", "Free"],
    [{ account: { email: "a@b.c", name: null, plan: "PRO" } }, "pro", "Pro"],
    [{ account: { email: "a@b.c", name: null, plan: "team" } }, "free", "Free"],
  ] as Array<[Partial<StateView>, string, string]>)("pill for %j is %s %s", (patch, kind, text) => {
    expect(headerPill(sampleState(patch), 0)).toMatchObject({ kind, text });
  });

  it("picks the middle box: permission first, then relaunch, brands panel, capture block", () => {
    const denied = sampleState({ permission: "denied" });
    const granted = sampleState();
    expect(middleBox(denied, true, true)).toBe("permission");
    expect(middleBox(granted, true, true)).toBe("relaunch");
    expect(middleBox(granted, false, true)).toBe("brands");
    expect(middleBox(granted, false, false)).toBe("capture");
  });

  it("falls back to the default brand for an unknown record brand", () => {
    const s = sampleState({ record_brand_id: "gone" });
    expect(brandById(s.brands, s.record_brand_id).name).toBe("Personal");
    const noDefault = s.brands.map((b) => ({ ...b, is_default: false }));
    expect(brandById(noDefault, "gone").id).toBe("b1");
  });

  it("lists local and remote captures newest first and filters by tab", () => {
    const remote = [
      {
        id: "r1",
        kind: "video" as const,
        title: "From the web",
        fileName: "x.mp4",
        bytes: 1,
        width: 1,
        height: 1,
        durationSecs: 5,
        createdAt: 1_500,
        expiresAt: null,
        shareUrl: "https://klavora.example/b/r1",
        posterUrl: null,
      },
    ];
    const s = sampleState({ remote });
    const ids = (f: "all" | "local" | "shared") =>
      listEntries(s, f).map((e) => (e.kind === "local" ? e.item.id : e.grab.id));
    expect(ids("all")).toEqual(["v1", "r1", "s1"]);
    expect(ids("local")).toEqual(["v1", "s1"]);
    expect(ids("shared")).toEqual(["v1", "r1"]);
  });
});

describe("the popover against a stubbed backend", () => {
  it("starts by asking for the version, the state, brands and usage, and listens to state", async () => {
    const { shell, store } = await load();
    const stop = store.start();
    await settle();
    expect(shell.sent.map(([cmd]) => cmd)).toEqual(
      expect.arrayContaining(["plugin:app|version", "get_state", "plugin:event|listen", "refresh_brands", "account_usage"]),
    );
    expect(store.getState().version).toBe("0.5.20");
    expect(store.getState().snapshot?.items).toHaveLength(2);
    expect(store.getState().refreshingBrands).toBe(false);

    // A state event replaces the snapshot.
    shell.emit("state", sampleState({ items: [] }));
    expect(store.getState().snapshot?.items).toEqual([]);

    stop();
    expect(shell.sent.at(-1)?.[0]).toBe("plugin:event|unlisten");
    shell.emit("state", sampleState());
    expect(store.getState().snapshot?.items).toEqual([]);
  });

  it("record starts a recording; stop saves it and says where it went", async () => {
    let finish: (v: unknown) => void = () => {};
    const { shell, store } = await load({
      stop_recording: () => new Promise((r) => (finish = r)),
    });
    const stop = store.start();
    await settle();
    await store.pressRecord();
    expect(shell.commandsSent().filter(([c]) => c === "start_recording")).toEqual([["start_recording", {}]]);

    shell.emit("state", sampleState({ recording: { active: true, paused: false, elapsed_ms: 0, started_at_ms: T0 } }));
    const pressed = store.pressRecord();
    expect(store.getState().busy).toBe(true);
    // A second press while the stop runs sends nothing more.
    await store.pressRecord();
    expect(shell.commandsSent().filter(([c]) => c === "stop_recording")).toHaveLength(1);
    finish({ ...sampleState().items[0], file_name: "Recording 2026-01-02 at 10.11.12.mp4" });
    await pressed;
    expect(store.getState().busy).toBe(false);
    expect(store.getState().toast).toBe("Saved Recording 2026-01-02 at 10.11.12 · path copied");
    stop();
  });

  it("a failing command shows its own text as the toast (a page fault the user's words), which clears after 2.6 s", async () => {
    const { store } = await load({
      start_recording: () => {
        throw "Screen capture is not available in this session.";
      },
      begin_screenshot: () => {
        throw new Error("boom");
      },
    });
    const stop = store.start();
    await settle();
    await store.pressRecord();
    expect(store.getState()).toMatchObject({ busy: false, toast: "Screen capture is not available in this session." });

    // Earlier toast timers are not cancelled: the first one clears the second toast.
    await vi.advanceTimersByTimeAsync(1_000);
    await store.screenshot();
    expect(store.getState().toast).toBe("Something went wrong. Please try again.");
    await vi.advanceTimersByTimeAsync(1_600);
    expect(store.getState().toast).toBeNull();
    stop();
  });

  it("polls the state every 2 s while the permission is missing and offers a relaunch once granted", async () => {
    let permission: "denied" | "granted" = "denied";
    const { shell, store } = await load({ get_state: () => sampleState({ permission }) });
    const stop = store.start();
    await settle();
    const stateCalls = () => shell.commandsSent().filter(([c]) => c === "get_state").length;
    expect(stateCalls()).toBe(1);
    const stampedAt = store.getState().snapshotAt;

    await vi.advanceTimersByTimeAsync(2_000);
    expect(stateCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(stateCalls()).toBe(3);

    permission = "granted";
    await vi.advanceTimersByTimeAsync(2_000);
    expect(store.getState().grantedHere).toBe(true);
    expect(store.getState().snapshotAt).toBe(stampedAt);
    expect(middleBox(store.getState().snapshot!, store.getState().grantedHere, false)).toBe("relaunch");
    await vi.advanceTimersByTimeAsync(6_000);
    expect(stateCalls()).toBe(4);
    stop();
  });

  it("a state event that reports the permission switches straight to the capture block", async () => {
    const { shell, store } = await load({ get_state: () => sampleState({ permission: "denied" }) });
    const stop = store.start();
    await settle();
    shell.emit("state", sampleState());
    await vi.advanceTimersByTimeAsync(4_000);
    expect(store.getState().grantedHere).toBe(false);
    expect(shell.commandsSent().filter(([c]) => c === "get_state")).toHaveLength(1);
    stop();
  });

  it("asking for the permission remembers the ask and takes a granted answer", async () => {
    const { store } = await load({ get_state: () => sampleState({ permission: "denied" }), request_permission: "granted" });
    const stop = store.start();
    await settle();
    await store.allowScreenRecording();
    expect(store.getState()).toMatchObject({ asked: true, grantedHere: true });
    stop();
  });

  it("the brand picker reports its opening, refreshes the brands and files the next capture under the choice", async () => {
    const { shell, store } = await load();
    const stop = store.start();
    await settle();
    shell.sent.length = 0;
    store.toggleBrandPicker();
    await settle();
    expect(shell.commandsSent()).toEqual([
      ["track_event", { name: "app_quib_menu_opened", props: { quibs: 2 } }],
      ["refresh_brands", {}],
    ]);
    shell.sent.length = 0;
    await store.chooseBrand("b2");
    expect(store.getState().brandPickerOpen).toBe(false);
    expect(shell.commandsSent()).toEqual([["set_record_brand", { id: "b2" }]]);

    store.toggleBrandPicker();
    store.manageBrands();
    expect(store.getState()).toMatchObject({ brandPickerOpen: false, brandsPanelOpen: true });
    expect(shell.commandsSent().at(-1)).toEqual(["track_event", { name: "app_quibs_panel_opened", props: null }]);
    stop();
  });

  it("list tabs report the filter even when it is already set", async () => {
    const { shell, store } = await load();
    store.setFilter("shared");
    store.setFilter("shared");
    expect(store.getState().filter).toBe("shared");
    expect(shell.commandsSent()).toEqual([
      ["track_event", { name: "app_filter_set", props: { filter: "shared" } }],
      ["track_event", { name: "app_filter_set", props: { filter: "shared" } }],
    ]);
  });
});

describe("the popover's drawing", () => {
  async function markup(patch: Partial<StateView>, extra: Record<string, unknown> = {}) {
    const { view, store } = await load();
    const state = { ...store.getState(), snapshot: sampleState(patch), version: "0.5.20", ...extra };
    return renderToStaticMarkup(<view.PopoverPanel state={state} actions={store} />);
  }

  it("is an empty panel until the first snapshot", async () => {
    const { view, store } = await load();
    expect(renderToStaticMarkup(<view.PopoverPanel state={store.getState()} actions={store} />)).toBe('<div class="tray"></div>');
  });

  it("shows record and screenshot with key hints, the record brand, stats and the version", async () => {
    const html = await markup({ record_brand_id: "gone" });
    expect(html).toContain(">Record</span>");
    expect(html).toContain(">Screenshot</span>");
    expect(html).toContain('<span class="keyhint">Ctrl+Alt+R</span>');
    expect(html).toContain('<span class="keyhint">Ctrl+Alt+S</span>');
    expect(html).toContain('title="Screenshot: Enter for the whole screen, drag an area, Ctrl for a window"');
    expect(html).toMatch(/class="brandpick"[^>]*>.*<span>Personal<\/span>/);
    expect(html).toContain("<b>2</b><span>on this computer</span>");
    expect(html).toContain("<b>4.0 MB</b><span>local size</span>");
    expect(html).toContain("v0.5.20");
  });

  it("while recording: Stop, and the screenshot button is disabled; blank shortcuts give no key hints", async () => {
    const html = await markup({
      recording: { active: true, paused: false, elapsed_ms: 3_000, started_at_ms: T0 },
      settings: { ...sampleState().settings, shortcut_record: " ", shortcut_screenshot: "" },
    });
    expect(html).toContain('title="Stop and save"');
    expect(html).toContain(">Stop</span>");
    expect(html).toMatch(/<button type="button" class="btn ghost big"[^>]*disabled=""/);
    expect(html).not.toContain("keyhint");
  });

  it("without the permission, asks for it in this system's words", async () => {
    const html = await markup({ permission: "denied" });
    expect(html).toContain("X11");
    expect(html).not.toContain("System Settings");
    expect(html).not.toContain(">Record</span>");
  });

  it("shows the toast and the empty list text", async () => {
    const html = await markup({ items: [] }, { toast: "Link copied" });
    expect(html).toContain('<div class="toast" role="status"><span class="dot"></span>Link copied</div>');
    expect(html).toContain("Nothing captured yet.");
  });

  it("shows the update row while an update is held, and its installing form", async () => {
    const ready = await markup({}, { update: { version: "0.6.0" } });
    expect(ready).toContain(
      '<button type="button" class="update-row" title="Downloads the new version and restarts Klavora"><span class="update-dot"></span>Klavora 0.6.0 is ready · Restart to update</button>',
    );
    const installing = await markup({}, { update: { version: "0.6.0" }, installing: true });
    expect(installing).toMatch(/class="update-row"[^>]*disabled=""[^>]*><span class="update-dot"><\/span>Updating to 0.6.0…/);
    expect(await markup({})).not.toContain("update-row");
  });
});

describe("the update row", () => {
  it("appears after the first automatic check and restarts into the new version when pressed", async () => {
    let rid = 1;
    const { shell, store } = await load({ "plugin:updater|check": () => ({ rid: rid++, version: "0.6.0" }) });
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(3_999);
    expect(store.getState().update).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().update).toEqual({ version: "0.6.0" });
    await store.pressUpdate();
    expect(store.getState().installing).toBe(true);
    expect(shell.sent.map(([c]) => c)).toContain("plugin:updater|download_and_install");
    expect(shell.sent.at(-1)?.[0]).toBe("plugin:process|restart");
    stop();
  });

  it("when the feed no longer offers the version: the toast reads Error: Klavora is up to date and the row is usable again", async () => {
    let offered = true;
    const { store } = await load({ "plugin:updater|check": () => (offered ? { rid: 1, version: "0.6.0" } : null) });
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(4_000);
    offered = false;
    await store.pressUpdate();
    expect(store.getState()).toMatchObject({ installing: false, toast: "Error: Klavora is up to date", update: { version: "0.6.0" } });
    stop();
  });
});
