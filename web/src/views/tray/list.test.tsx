import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StateView, UploadStage } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import { expiryView, menuTop, promoHiddenAt, ringView } from "./listModel";

const T0 = 1_800_000_000_000;
const HOUR = 3_600_000;

async function load() {
  const shell = new FakeShell();
  shell.answer = async (cmd) => (cmd === "get_state" ? sampleState() : null);
  const stored = new Map<string, string>();
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
  });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./TrayPopover");
  return { shell, stored, store: new mod.PopoverStore(), view };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("list details", () => {
  it.each([
    [30 * HOUR, "2d left", false, "Link expires in 2 days"],
    [20 * HOUR, "last day", true, "Link expires in 1 day"],
    [-HOUR, "expired", true, "This link has expired"],
  ])("an expiry %s ms ahead reads %s", (ahead, text, emphasised, title) => {
    expect(expiryView(T0 + ahead, T0)).toEqual({ text, emphasised, title });
  });

  it.each([
    [{ stage: "uploading", sent: 1, total: 100 }, { kind: "arc", percent: 4, title: "Uploading, 1%" }],
    [{ stage: "uploading", sent: 62, total: 100 }, { kind: "arc", percent: 62, title: "Uploading, 62%" }],
    [{ stage: "queued", retry_at: null }, { kind: "waiting", title: "Waiting to upload" }],
    [{ stage: "queued", retry_at: T0 + 125_000 }, { kind: "clock", title: "Retrying in 2 min" }],
    [{ stage: "failed", reason: "offline", retry_at: T0 + 30_000 }, { kind: "clock", title: "Retrying in 30 sec (offline)" }],
    [
      { stage: "failed", reason: "file too large", retry_at: null },
      { kind: "failed", title: "Not uploaded: file too large", retryTitle: "Not uploaded: file too large. Try again now." },
    ],
  ] as Array<[UploadStage, object]>)("upload ring for %j", (stage, view) => {
    expect(ringView(stage, T0)).toEqual(view);
  });

  it("keeps the promo away for 7 days after Later; a stored value that is not a number counts as never", () => {
    expect(promoHiddenAt(null, T0)).toBe(false);
    expect(promoHiddenAt(String(T0 - 6 * 24 * HOUR), T0)).toBe(true);
    expect(promoHiddenAt(String(T0 - 7 * 24 * HOUR), T0)).toBe(false);
    expect(promoHiddenAt("yesterday", T0)).toBe(false);
  });

  it("opens the item menu above its button when it would run off the bottom", () => {
    expect(menuTop({ top: 214, bottom: 236 }, 300, 560)).toBe(240);
    expect(menuTop({ top: 470, bottom: 492 }, 300, 560)).toBe(166);
    expect(menuTop({ top: 100, bottom: 122 }, 600, 560)).toBe(8);
  });
});

describe("list behaviour", () => {
  it("More toggles the row's menu, and Rename sends the name exactly as typed", async () => {
    const { shell, store } = await load();
    store.toggleItemMenu("v1", { right: 316, top: 214, bottom: 236 });
    expect(store.getState().itemMenu).toEqual({ id: "v1", x: 316, top: 214, bottom: 236, move: false });
    store.toggleMoveList();
    expect(store.getState().itemMenu?.move).toBe(true);
    store.toggleItemMenu("v1", { right: 316, top: 214, bottom: 236 });
    expect(store.getState().itemMenu).toBeNull();

    store.startRename("v1", "Demo");
    store.editRename("  Demo / final  ");
    await store.commitRename();
    await store.commitRename();
    expect(store.getState().rename).toBeNull();
    expect(shell.commandsSent()).toEqual([["rename_item", { id: "v1", name: "  Demo / final  " }]]);
  });

  it("Later hides the promo, remembers when, and reports it", async () => {
    const { shell, stored, store } = await load();
    store.dismissPromo();
    expect(store.getState().promoHidden).toBe(true);
    expect(stored.get("promoDismissedAt")).toBe(String(T0));
    expect(shell.commandsSent()).toEqual([["track_event", { name: "app_promo_dismissed", props: null }]]);
  });
});

describe("list drawing", () => {
  async function markup(patch: Partial<StateView>, extra: Record<string, unknown> = {}) {
    const { view, store } = await load();
    const state = { ...store.getState(), snapshot: sampleState(patch), now: T0, ...extra };
    return renderToStaticMarkup(<view.PopoverPanel state={state} actions={store} />);
  }

  it("asks to sign in again with the number of waiting captures, and then shows no promo", async () => {
    const html = await markup({
      needs_signin: true,
      upload_status: { v1: { stage: "queued", retry_at: null }, s1: { stage: "queued", retry_at: null } },
    });
    expect(html).toContain("Your session ended. 2 captures are waiting to upload and will go up as soon as you sign in.");
    expect(html).not.toContain("Sharing starts with a free account");
  });

  it("offers a free account to signed-out users until the promo is hidden", async () => {
    expect(await markup({})).toContain("Sharing starts with a free account");
    expect(await markup({}, { promoHidden: true })).not.toContain("Sharing starts with a free account");
  });

  it("shows brand chips only with several brands, and the row actions of a shared item", async () => {
    const several = await markup({});
    expect(several).toContain('title="Quib: Personal"');
    expect(several).toContain('aria-label="Copy link"');
    expect(several).toContain('aria-label="Copy path"');
    const one = await markup({ brands: [sampleState().brands[0]] });
    expect(one).not.toContain("Quib:");
  });

  it("under Shared with nothing shared, says how to share", async () => {
    const html = await markup({ items: [] }, { filter: "shared" });
    expect(html).toContain("Nothing shared yet.");
  });

  it("the item menu disables Upload & share while the item waits, and offers Move to with one brand", async () => {
    const menu = { id: "s1", x: 316, top: 214, bottom: 236, move: true };
    const html = await markup(
      { brands: [sampleState().brands[0]], upload_status: { s1: { stage: "queued", retry_at: null } } },
      { itemMenu: menu },
    );
    expect(html).toMatch(/<button type="button" role="menuitem" class="entry" disabled="">Upload &amp; share<\/button>/);
    expect(html).toContain("Move to");
    expect(html).toContain("Annotate");
    expect(html).toMatch(/class="entry sub on"[^>]*>.*Personal/);
  });

  it("a permanent failure shows Retry; an upload shows its progress bar", async () => {
    const html = await markup({
      upload_status: {
        v1: { stage: "uploading", sent: 30, total: 120 },
        s1: { stage: "failed", reason: "file too large", retry_at: null },
      },
    });
    expect(html).toContain(">Retry</button>");
    expect(html).toContain('<span class="progress"><span style="width:25%"></span></span>');
  });
});
