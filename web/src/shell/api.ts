// The script interface that the app's shell injects into every page at document start, as
// `window.__KLAVORA__`. It is present only inside the app; in a plain browser it is missing and the
// browser preview answers instead (see bridge/).
//
// This file holds the types and the names of the shell's built-in commands. The window chunk
// (window.ts) imports only its types, so that chunk stays free of other dependencies.

/** A message delivered to a callback registered for an event. */
export interface ShellEventMessage<T = unknown> {
  event: string;
  /** The listener id that `plugin:event|listen` answered with. */
  id: number;
  payload: T;
}

/** The event target every listener of this app uses: a broadcast from any sender reaches it. */
export interface ShellEventTarget {
  kind: "Any";
}

export interface ShellApi {
  /**
   * Calls a command by name with one argument object. Resolves with the command's JSON answer
   * (null for commands that give nothing); rejects with the command's error text (a string).
   */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a page callback and gives its id; `once` drops it after the first call. */
  transformCallback(fn: (msg: unknown) => void, once?: boolean): number;
  /** Drops a callback registered with `transformCallback`. */
  unregisterCallback(id: number): void;
  /** `asset://localhost/` + the percent-encoded path (for protocol "asset"). */
  convertFileSrc(path: string, protocol?: string): string;
}

/** Built-in shell commands, as the page calls them through `invoke`. */
export const SHELL_COMMANDS = {
  /** Args {event, target: {kind: "Any"}, handler: callbackId}; answers the listener id (number). */
  listen: "plugin:event|listen",
  /** Args {event, eventId}. */
  unlisten: "plugin:event|unlisten",
  /** No args; answers the application's version text. */
  appVersion: "plugin:app|version",
  /** Args {label: null}: closes the calling window. */
  closeWindow: "plugin:window|close",
  /**
   * No args: the window manager moves the calling window with the pointer until the button goes up
   * (a press on a drag region). Answers null.
   */
  startDragging: "plugin:window|start_dragging",
  /**
   * No args; answers null (nothing newer) or {rid, currentVersion, version, date, body} for a newer
   * version whose handle `rid` the later calls name.
   */
  updaterCheck: "plugin:updater|check",
  /** Args {rid}: downloads, verifies and installs the update (the restart is separate); answers null. */
  updaterDownloadAndInstall: "plugin:updater|download_and_install",
  /** Args {rid}: forgets a handle (an update found by a check). */
  closeResource: "plugin:resources|close",
  /** No args; restarts the program and never answers. */
  restart: "plugin:process|restart",
} as const;

declare global {
  interface Window {
    __KLAVORA__?: ShellApi;
  }
}
