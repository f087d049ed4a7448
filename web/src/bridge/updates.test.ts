import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../test-support/fakeShell";

type Updates = typeof import("./updates");

/** The module against a stubbed shell whose updater answers from `answer`. */
async function loadWithShell(answer: (cmd: string, args?: Record<string, unknown>) => unknown) {
  const shell = new FakeShell();
  shell.answer = async (cmd, args) => answer(cmd, args);
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const updates: Updates = await import("./updates");
  return { shell, updates };
}

/** The calls that reached the shell, without the analytics, and the analytics events on their own. */
const updaterCalls = (shell: FakeShell) => shell.sent.filter(([cmd]) => cmd !== "track_event");
const events = (shell: FakeShell) => shell.sent.filter(([cmd]) => cmd === "track_event").map(([, a]) => a);

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("checkForUpdate", () => {
  it("gives the version the updater found and keeps its handle; manual checks report what they found", async () => {
    const { shell, updates } = await loadWithShell((cmd) =>
      cmd === "plugin:updater|check" ? { rid: 7, version: "0.6.0", currentVersion: "0.5.20", body: "x" } : null,
    );
    expect(await updates.checkForUpdate()).toEqual({ version: "0.6.0" });
    expect(events(shell)).toEqual([]);
    expect(await updates.checkForUpdate(true)).toEqual({ version: "0.6.0" });
    expect(events(shell)).toEqual([{ name: "app_update_checked", props: { manual: true, found: true } }]);
  });

  it("gives none when nothing is newer, and passes the updater's failure on", async () => {
    let fail = false;
    const { shell, updates } = await loadWithShell((cmd) => {
      if (cmd !== "plugin:updater|check") return null;
      if (fail) throw "the update feed could not be fetched: Could not resolve host";
      return null;
    });
    expect(await updates.checkForUpdate(true)).toBeNull();
    fail = true;
    await expect(updates.checkForUpdate(true)).rejects.toBe("the update feed could not be fetched: Could not resolve host");
    await expect(updates.checkForUpdate(false)).rejects.toBe("the update feed could not be fetched: Could not resolve host");
    expect(events(shell)).toEqual([
      { name: "app_update_checked", props: { manual: true, found: false } },
      { name: "app_update_check_failed", props: { manual: true } },
    ]);
  });
});

describe("installUpdate", () => {
  it("checks afresh, closes the older handle, installs, reports, then restarts", async () => {
    let rid = 1;
    const { shell, updates } = await loadWithShell((cmd) =>
      cmd === "plugin:updater|check" ? { rid: rid++, version: "0.6.0" } : null,
    );
    await updates.checkForUpdate();
    await updates.installUpdate();
    expect(updaterCalls(shell)).toEqual([
      ["plugin:updater|check", undefined],
      ["plugin:updater|check", undefined],
      ["plugin:resources|close", { rid: 1 }],
      ["plugin:updater|download_and_install", { rid: 2 }],
      ["plugin:process|restart", undefined],
    ]);
    expect(events(shell)).toEqual([
      { name: "app_update_install_started", props: { to: "0.6.0" } },
      { name: "app_update_installed", props: { to: "0.6.0" } },
    ]);
  });

  it("fails with 'Klavora is up to date' when the fresh check finds nothing, shown as Error: and the message", async () => {
    const { shell, updates } = await loadWithShell(() => null);
    const failure = await updates.installUpdate().catch((e: unknown) => e);
    expect(updates.updateFailureText(failure)).toBe("Error: Klavora is up to date");
    expect(updates.updateFailureText("the update package's signature does not verify")).toBe(
      "the update package's signature does not verify",
    );
    expect(updaterCalls(shell).map(([cmd]) => cmd)).toEqual(["plugin:updater|check"]);
  });

  it("passes an install failure on, reports it, and does not restart; a failing close is ignored", async () => {
    let rid = 1;
    const { shell, updates } = await loadWithShell((cmd) => {
      if (cmd === "plugin:updater|check") return { rid: rid++, version: "0.6.0" };
      if (cmd === "plugin:resources|close") throw "unknown resource";
      if (cmd === "plugin:updater|download_and_install") throw "the update package's signature does not verify";
      return null;
    });
    await updates.checkForUpdate();
    await expect(updates.installUpdate()).rejects.toBe("the update package's signature does not verify");
    expect(updaterCalls(shell).map(([cmd]) => cmd)).not.toContain("plugin:process|restart");
    expect(events(shell)).toEqual([
      { name: "app_update_install_started", props: { to: "0.6.0" } },
      { name: "app_update_install_failed", props: { to: "0.6.0" } },
    ]);
  });
});

describe("in the browser preview", () => {
  it("a check finds the version named by ?update=, and installing does nothing", async () => {
    vi.stubGlobal("window", {});
    vi.stubGlobal("location", { search: "?update=9.9.9", hash: "" });
    vi.resetModules();
    const updates: Updates = await import("./updates");
    expect(await updates.checkForUpdate(true)).toEqual({ version: "9.9.9" });
    await expect(updates.installUpdate()).resolves.toBeUndefined();
    vi.stubGlobal("location", { search: "", hash: "" });
    vi.resetModules();
    const plain: Updates = await import("./updates");
    expect(await plain.checkForUpdate()).toBeNull();
  });
});
