// The front end's own update checks and install-and-restart, over the shell's updater commands. Both
// the popover's update row and the preferences' "Check for updates" button use these two functions;
// tests and the preview harness can stand in for this one module.
//
// In a plain browser (the browser preview) a check finds what the preview reports for the page's
// `update` parameter (?update=9.9.9), and installing does nothing.
import { SHELL_COMMANDS, type ShellApi } from "../shell/api";
import { failureText } from "../shell/failure";
import { routeParams } from "../shell/params";
import { hasShellBridge, previewUpdateCheck, trackEvent } from "./index";

/** A newer version found by a check. */
export interface UpdateInfo {
  version: string;
}

/** The shell's answer to a check that found something. */
interface UpdateHandle {
  rid: number;
  version: string;
}

/** The handle of the update the latest check of this page found, or none. */
let pending: UpdateHandle | null = null;

function shell(): ShellApi {
  return window.__KLAVORA__ as ShellApi;
}

function readHandle(answer: unknown): UpdateHandle | null {
  if (answer == null || typeof answer !== "object") return null;
  const { rid, version } = answer as { rid?: unknown; version?: unknown };
  if (typeof rid !== "number" || typeof version !== "string") return null;
  return { rid, version };
}

/** Whether the page's address names a version to find (`update`), as the browser preview uses it. */
export function pageNamesUpdate(): boolean {
  return (routeParams().get("update") ?? "") !== "";
}

/**
 * The text shown for a failure of these functions: their own failures read "Error: " and the message
 * ("Error: Klavora is up to date"); the updater's failures are its own text.
 */
export function updateFailureText(err: unknown): string {
  if (err instanceof Error) return `Error: ${err.message}`;
  return failureText(err);
}

/** Asks the updater whether a newer version exists; `manual` checks report analytics. */
export async function checkForUpdate(manual = false): Promise<UpdateInfo | null> {
  if (!hasShellBridge) return previewUpdateCheck();
  let handle: UpdateHandle | null;
  try {
    handle = readHandle(await shell().invoke(SHELL_COMMANDS.updaterCheck));
  } catch (err) {
    if (manual) trackEvent("app_update_check_failed", { manual: true });
    throw err;
  }
  if (manual) trackEvent("app_update_checked", { manual: true, found: handle != null });
  pending = handle;
  return handle ? { version: handle.version } : null;
}

/** Checks again, then downloads, verifies and installs the newest version and restarts the program. */
export async function installUpdate(): Promise<void> {
  if (!hasShellBridge) return;
  const fresh = readHandle(await shell().invoke(SHELL_COMMANDS.updaterCheck));
  const previous = pending;
  if (previous && previous.rid !== fresh?.rid) {
    shell()
      .invoke(SHELL_COMMANDS.closeResource, { rid: previous.rid })
      .catch(() => {});
  }
  pending = fresh;
  if (!fresh) throw new Error("Klavora is up to date");
  trackEvent("app_update_install_started", { to: fresh.version });
  try {
    await shell().invoke(SHELL_COMMANDS.updaterDownloadAndInstall, { rid: fresh.rid });
  } catch (err) {
    trackEvent("app_update_install_failed", { to: fresh.version });
    throw err;
  }
  trackEvent("app_update_installed", { to: fresh.version });
  await shell().invoke(SHELL_COMMANDS.restart);
}
