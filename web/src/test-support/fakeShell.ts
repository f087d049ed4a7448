// Test helpers shared by the front end's unit tests: a stand-in for the shell's injected interface
// and a complete sample snapshot.
import type { StateView } from "../bridge/types";
import type { ShellApi } from "../shell/api";
import { sampleOptions, sampleSettings } from "../preview/samples";

/** A stand-in for the shell's injected interface that records what the page sends. */
export class FakeShell implements ShellApi {
  readonly sent: Array<[string, Record<string, unknown> | undefined]> = [];
  readonly log: string[] = [];
  answer: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> = async () => null;
  private callbacks = new Map<number, (msg: unknown) => void>();
  private listeners = new Map<number, { event: string; handler: number }>();
  private nextId = 1;
  lastListenerId = -1;

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.sent.push([cmd, args]);
    this.log.push(`invoke ${cmd}`);
    if (cmd === "plugin:event|listen") {
      const id = this.nextId++;
      this.lastListenerId = id;
      this.listeners.set(id, { event: args!.event as string, handler: args!.handler as number });
      return Promise.resolve(id);
    }
    if (cmd === "plugin:event|unlisten") {
      this.listeners.delete(args!.eventId as number);
      return Promise.resolve(null);
    }
    return this.answer(cmd, args);
  }
  transformCallback(fn: (msg: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    this.log.push(`register ${id}`);
    return id;
  }
  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
    this.log.push(`unregister ${id}`);
  }
  convertFileSrc(path: string, protocol = "asset"): string {
    return `${protocol}://localhost/${encodeURIComponent(path)}`;
  }
  /** Delivers an event the way the shell does: to every listener's callback that is still registered. */
  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.callbacks.get(l.handler)?.({ event, id, payload });
    }
  }
  /** Sends an event to a callback even when the shell still thinks it is listening. */
  emitToCallbacks(event: string, payload: unknown): void {
    for (const fn of this.callbacks.values()) fn({ event, id: 0, payload });
  }
  commandsSent(): Array<[string, Record<string, unknown> | undefined]> {
    return this.sent.filter(([cmd]) => !cmd.startsWith("plugin:"));
  }
}

/** A complete snapshot with two local captures and one brand; `patch` replaces top-level members. */
export function sampleState(patch: Partial<StateView> = {}): StateView {
  return {
    permission: "granted",
    recording: { active: false, paused: false, elapsed_ms: 0, started_at_ms: null },
    items: [
      {
        id: "v1",
        kind: "video",
        path: "/home/u/Videos/Klavora/Demo.mp4",
        file_name: "Demo.mp4",
        created_at_ms: 2_000,
        duration_secs: 134,
        bytes: 3 * 1_048_576,
        width: 1920,
        height: 1080,
        share_url: "https://klavora.example/b/v1",
        expires_at_ms: null,
        brand_id: "b1",
        uploaded_at_ms: null,
        on_disk: true,
        thumb: null,
        title_suggestion: null,
      },
      {
        id: "s1",
        kind: "image",
        path: "/home/u/Pictures/Klavora/Shot.png",
        file_name: "Shot.png",
        created_at_ms: 1_000,
        duration_secs: null,
        bytes: 1_048_576,
        width: 1440,
        height: 900,
        share_url: null,
        expires_at_ms: null,
        brand_id: null,
        uploaded_at_ms: null,
        on_disk: true,
        thumb: null,
        title_suggestion: null,
      },
    ],
    shortcuts: { record: "⌃⌥R", screenshot: "⌃⌥S" },
    options: sampleOptions(),
    trails: false,
    highlight: false,
    hide_notifications: false,
    brands: [
      { id: "b1", name: "Personal", accent: "#ec008c", is_default: true },
      { id: "b2", name: "Work", accent: "#0070f3", is_default: false },
    ],
    record_brand_id: "b1",
    account: null,
    signing_in: false,
    sync: null,
    site_url: "https://klavora.example",
    settings: sampleSettings({ shortcut_pause: "" }),
    uploads: [],
    upload_status: {},
    needs_signin: false,
    camera_on: false,
    microphone_permission: "granted",
    camera_permission: "granted",
    remote: [],
    ...patch,
  };
}
