import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HudMessage, UploadStage } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";

const settle = () => vi.advanceTimersByTimeAsync(0);

function msg(patch: Partial<HudMessage> = {}): HudMessage {
  return { title: "Uploading", body: "", item_id: "v1", generation: 1, progress: true, ...patch };
}
const snap = (stage: UploadStage | null) => sampleState({ upload_status: stage ? { v1: stage } : {} });

async function load(answers: Record<string, unknown> = {}) {
  const shell = new FakeShell();
  shell.answer = async (cmd) => {
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return a ?? null;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./HudCard");
  const store = new mod.HudStore();
  const stop = store.start();
  await settle();
  const sent = (name?: string) => shell.commandsSent().filter(([c]) => name == null || c === name);
  const html = () => renderToStaticMarkup(<view.HudFace state={store.getState()} />);
  return { shell, mod, store, stop, sent, html };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("notice card", () => {
  it("starts from get_hud; without a notice it is empty", async () => {
    const none = await load();
    expect(none.sent().map(([c]) => c)).toEqual(["get_hud"]);
    expect(none.html()).toBe('<div class="hud" data-route="hud"></div>');
    const some = await load({ get_hud: msg({ title: "Signed out", body: "Sign in again.", item_id: null, progress: false }) });
    expect(some.html()).toContain('<div class="hud-title">Signed out</div><div class="hud-body">Sign in again.</div>');
  });

  it.each([
    ["queued", { stage: "queued", retry_at: null }, 0],
    ["62 of 100 sent", { stage: "uploading", sent: 62, total: 100 }, 62],
    ["nothing to send", { stage: "uploading", sent: 0, total: 0 }, 0],
    ["no stage", null, 0],
  ] as Array<[string, UploadStage | null, number]>)("a progress notice shows the upload's percentage (%s)", async (_n, stage, pct) => {
    const { shell, sent, html } = await load({ get_hud: msg(), get_state: snap(stage) });
    expect(sent("get_state")).toHaveLength(1);
    expect(html()).toContain(`role="progressbar" aria-valuenow="${pct}" aria-valuemin="0" aria-valuemax="100"`);
    expect(html()).toContain(`style="width:${pct}%"`);
    shell.emit("state", snap({ stage: "uploading", sent: 30, total: 40 }));
    expect(html()).toContain('aria-valuenow="75"');
  });

  it("hides at once when the tracked upload fails, from the first snapshot or a later one", async () => {
    const first = await load({ get_hud: msg(), get_state: snap({ stage: "failed", reason: "x", retry_at: null }) });
    expect(first.sent("hide_hud")).toHaveLength(1);

    const later = await load();
    later.shell.emit("hud", msg({ generation: 2 }));
    await settle();
    later.shell.emit("state", snap({ stage: "uploading", sent: 1, total: 2 }));
    expect(later.sent("hide_hud")).toHaveLength(0);
    later.shell.emit("state", snap({ stage: "failed", reason: "x", retry_at: null }));
    expect(later.sent("hide_hud")).toHaveLength(1);
  });

  it("stops hearing snapshots when the notice no longer tracks an upload", async () => {
    const { shell, store, sent } = await load({ get_hud: msg() });
    shell.emit("hud", msg({ progress: false, generation: 2, title: "Link copied" }));
    await settle();
    shell.emit("state", snap({ stage: "failed", reason: "x", retry_at: null }));
    expect(store.getState().stage).toBeNull();
    expect(sent("hide_hud")).toHaveLength(0);
  });

  it("a click opens the notice's capture then hides; without an item it only hides", async () => {
    const withItem = await load({ get_hud: msg({ progress: false }) });
    withItem.store.click();
    expect(withItem.sent().map(([c, a]) => [c, a])).toEqual([
      ["get_hud", {}],
      ["open_item", { id: "v1" }],
      ["hide_hud", {}],
    ]);

    const without = await load({ get_hud: msg({ item_id: null, progress: false }) });
    without.store.click();
    expect(without.sent().map(([c]) => c)).toEqual(["get_hud", "hide_hud"]);

    const failing = await load({ get_hud: msg({ progress: false }), open_item: new Error("unknown capture") });
    failing.store.click();
    await settle();
    expect(failing.sent("hide_hud")).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("open_item failed:", "unknown capture");
  });

  it("a card drawn while the page is hidden is there whole; one that comes while it shows plays its entrance", async () => {
    const doc = { visibilityState: "hidden" };
    vi.stubGlobal("document", doc);
    const { shell, html } = await load({ get_hud: msg({ progress: false }) });
    expect(html()).toContain('<div class="hud-card">');
    doc.visibilityState = "visible";
    shell.emit("hud", msg({ progress: false, generation: 2 }));
    expect(html()).toContain('<div class="hud-card entering">');
    doc.visibilityState = "hidden";
    shell.emit("hud", msg({ progress: false, generation: 3 }));
    expect(html()).toContain('<div class="hud-card">');
  });

  it("a new generation builds a new card; the view stops listening when it ends", async () => {
    const { shell, store, stop, mod } = await load({ get_hud: msg({ progress: false, body: "Same" }) });
    shell.emit("hud", msg({ progress: false, body: "Same", generation: 5 }));
    expect(store.getState().message?.generation).toBe(5);
    expect(mod.trackedItem(msg({ progress: false }))).toBeNull();
    stop();
    shell.emit("hud", msg({ generation: 9 }));
    expect(store.getState().message?.generation).toBe(5);
  });
});
