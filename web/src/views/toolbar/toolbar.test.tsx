import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StateView } from "../../bridge/types";
import { FakeShell, sampleState } from "../../test-support/fakeShell";
import { formatClock } from "./clock";

const settle = () => vi.advanceTimersByTimeAsync(0);

function recording(patch: Partial<StateView["recording"]> = {}, options: Partial<StateView["options"]> = {}): StateView {
  const s = sampleState({ recording: { active: true, paused: false, elapsed_ms: 0, started_at_ms: 1, ...patch } });
  return { ...s, options: { ...s.options, ...options } };
}

type Answer = unknown | ((args?: Record<string, unknown>) => unknown);

async function load(answers: Record<string, Answer> = {}) {
  const shell = new FakeShell();
  shell.answer = async (cmd, args) => {
    const a = answers[cmd] ?? null;
    return typeof a === "function" ? (a as (x?: Record<string, unknown>) => unknown)(args) : a;
  };
  vi.stubGlobal("window", { __KLAVORA__: shell });
  vi.resetModules();
  const mod = await import("./store");
  const view = await import("./RecordToolbar");
  const store = new mod.ToolbarStore();
  const stop = store.start();
  await settle();
  const sent = (name?: string) => shell.commandsSent().filter(([c]) => name == null || c === name);
  const html = () => renderToStaticMarkup(<view.ToolbarView state={store.getState()} />);
  const time = () => /<span class="t">([^<]*)<\/span>/.exec(html())?.[1];
  return { shell, store, stop, sent, html, time };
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

describe("the recording clock", () => {
  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [59_999, "00:59"],
    [85_000, "01:25"],
    [599_000, "09:59"],
    [3_600_000, "60:00"],
    [7_627_000, "127:07"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });

  it("runs on from the snapshot while recording and stands still while paused", async () => {
    const running = await load({ get_state: recording({ elapsed_ms: 83_000 }) });
    expect(running.time()).toBe("01:23");
    await vi.advanceTimersByTimeAsync(2_400);
    expect(running.time()).toBe("01:25");

    const paused = await load({ get_state: recording({ elapsed_ms: 83_000, paused: true }) });
    await vi.advanceTimersByTimeAsync(2_400);
    expect(paused.time()).toBe("01:23");
    expect(paused.html()).toContain('class="pill paused"');
    expect(paused.html()).toContain('title="Resume"');
    expect(paused.html()).not.toContain('title="Pause"');
  });

  it("draws again only when the shown second changes, and not at all while paused", async () => {
    const running = await load({ get_state: recording({ elapsed_ms: 83_400 }) });
    const dot = () => /<span class="(recdot[^"]*)"/.exec(running.html())?.[1];
    expect(dot()).toBe("recdot recdot-dim");
    const draws: string[] = [];
    // The dot blinks in the clock's own drawings: no drawing of its own between them.
    running.store.subscribe(() => draws.push(`${running.time() ?? ""} ${dot() ?? ""}`));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(draws).toEqual(["01:24 recdot", "01:25 recdot recdot-dim", "01:26 recdot"]);
    running.stop();

    const paused = await load({ get_state: recording({ elapsed_ms: 83_400, paused: true }) });
    let pausedDraws = 0;
    paused.store.subscribe(() => pausedDraws++);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(pausedDraws).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("draws for a clock tick only when the tick changes what is shown", async () => {
    const { shell, store, time, html } = await load({ get_state: recording({ elapsed_ms: 83_400 }) });
    const draws: string[] = [];
    store.subscribe(() => draws.push(time() ?? ""));
    const tick = (elapsed_ms: number, paused = false) =>
      shell.emit("recording-status", { active: true, paused, elapsed_ms, started_at_ms: 1 });
    await vi.advanceTimersByTimeAsync(300);
    tick(83_700); // in step with the page's clock: nothing new to show
    expect(draws).toEqual([]);
    await vi.advanceTimersByTimeAsync(300); // the tick's base: its second ends here
    expect(draws).toEqual(["01:24"]);
    tick(85_800); // ahead of the page's clock
    tick(85_800, true); // the same time, paused
    expect(draws).toEqual(["01:24", "01:25", "01:25"]);
    expect(html()).toContain('class="pill paused"');
  });

  it("starts again from each new snapshot, and empties when the recording is over", async () => {
    const { shell, time, html } = await load({ get_state: recording({ elapsed_ms: 10_000 }) });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(time()).toBe("00:15");
    shell.emit("state", recording({ elapsed_ms: 40_000, paused: true }));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(time()).toBe("00:40");
    shell.emit("state", recording({ active: false }));
    expect(html()).toBe('<div class="tbar" data-route="toolbar"></div>');
  });

  it("waits for the first state event when get_state fails; stops listening and ticking when it goes", async () => {
    const { shell, store, stop, time } = await load({ get_state: () => Promise.reject("no state") });
    expect(time()).toBeUndefined();
    shell.emit("state", recording({ elapsed_ms: 1_000 }));
    expect(time()).toBe("00:01");
    stop();
    const before = store.getState();
    await vi.advanceTimersByTimeAsync(1_000);
    shell.emit("state", recording({ elapsed_ms: 9_000 }));
    expect(store.getState()).toBe(before);
    // Every listener it started (the state and the recording clock's ticks) is stopped.
    const listened = shell.sent.filter(([c]) => c === "plugin:event|listen").map(([, a]) => a!.event);
    const unlistened = shell.sent.filter(([c]) => c === "plugin:event|unlisten").map(([, a]) => a!.event);
    expect(unlistened).toEqual(listened);
  });
});

describe("the buttons", () => {
  it.each([
    ["pause", recording(), "Pause", "pause_recording", {}],
    ["resume", recording({ paused: true }), "Resume", "resume_recording", {}],
    ["stop", recording(), "Stop and save", "stop_recording", {}],
    ["restart", recording(), "Throw this take away and start again", "restart_recording", {}],
    ["microphone", recording(), "Microphone (applies from the next segment)", "set_record_option", { name: "microphone", value: true }],
    ["system_audio", recording({}, { system_audio: true }), "System audio (applies from the next segment)", "set_record_option", { name: "system_audio", value: false }],
  ] as const)("%s (titled as shown) sends its command", async (action, snapshot, title, cmd, args) => {
    const { store, sent, html } = await load({ get_state: snapshot });
    expect(html()).toContain(`title="${title}"`);
    store.press(action);
    await settle();
    expect(sent().filter(([c]) => c !== "get_state")).toEqual([[cmd, args]]);
  });

  it("disables every button while a stop is in flight; a failure shows its text for 2.4 s and gives them back", async () => {
    let refuse: (why: string) => void = () => {};
    const { store, html } = await load({
      get_state: recording(),
      stop_recording: () => new Promise((_, reject) => (refuse = reject)),
    });
    const buttons = () => html().match(/<button[^>]*>/g) ?? [];
    expect(buttons()).toHaveLength(5);
    expect(buttons().filter((b) => b.includes("disabled"))).toHaveLength(0);
    store.press("stop");
    expect(buttons().filter((b) => b.includes("disabled"))).toHaveLength(5);
    store.press("pause");
    refuse("not recording");
    await settle();
    expect(buttons().filter((b) => b.includes("disabled"))).toHaveLength(0);
    expect(html()).toContain('<div class="tb-toast">not recording</div>');
    await vi.advanceTimersByTimeAsync(2_399);
    expect(html()).toContain("tb-toast");
    await vi.advanceTimersByTimeAsync(1);
    expect(html()).not.toContain("tb-toast");
  });

  it("the mic button asks for the opposite of the snapshot, however often it was pressed before the next one", async () => {
    const { shell, store, sent } = await load({ get_state: recording({}, { microphone: false }) });
    store.press("microphone");
    await settle();
    store.press("microphone");
    await settle();
    shell.emit("state", recording({}, { microphone: true }));
    store.press("microphone");
    await settle();
    expect(sent("set_record_option").map(([, a]) => a?.value)).toEqual([true, true, false]);
  });
});
