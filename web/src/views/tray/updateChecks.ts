// The popover's automatic update checks: one 4 s after the page starts (at once in the browser
// preview when it names a version), then every 6 hours; on a "heartbeat" when the last check is more
// than 6 hours old; and whenever the popover is shown (page visible, window focused) when it is more
// than 30 minutes old. A check counts from the moment it starts, so a failing check counts too.
import type { Unsubscribe } from "../../bridge";
import type { UpdateInfo } from "../../bridge/updates";

export const FIRST_UPDATE_CHECK_MS = 4_000;
export const UPDATE_RECHECK_MS = 21_600_000;
export const UPDATE_FOCUS_RECHECK_MS = 1_800_000;

export interface UpdateCheckOptions {
  check: () => Promise<UpdateInfo | null>;
  /** A successful check's result: the row to show, or none. */
  found: (info: UpdateInfo | null) => void;
  onHeartbeat: (handler: () => void) => Promise<Unsubscribe>;
  now: () => number;
  firstDelayMs: number;
}

/** Starts the schedule; the returned function stops it. */
export function startUpdateChecks(options: UpdateCheckOptions): () => void {
  let live = true;
  let lastCheck = 0;
  const runCheck = () => {
    lastCheck = options.now();
    options
      .check()
      .then((info) => {
        if (live) options.found(info);
      })
      .catch(() => {});
  };
  const first = setTimeout(runCheck, options.firstDelayMs);
  const every = setInterval(runCheck, UPDATE_RECHECK_MS);

  let stopHeartbeat: Unsubscribe | null = null;
  options
    .onHeartbeat(() => {
      if (live && options.now() - lastCheck > UPDATE_RECHECK_MS) runCheck();
    })
    .then((stop) => {
      if (live) stopHeartbeat = stop;
      else stop();
    })
    .catch(() => {});

  const onShown = () => {
    const visible = typeof document === "undefined" || document.visibilityState !== "hidden";
    if (live && visible && options.now() - lastCheck > UPDATE_FOCUS_RECHECK_MS) runCheck();
  };
  const hasWindow = typeof window !== "undefined" && typeof window.addEventListener === "function";
  const hasDocument = typeof document !== "undefined" && typeof document.addEventListener === "function";
  if (hasWindow) window.addEventListener("focus", onShown);
  if (hasDocument) document.addEventListener("visibilitychange", onShown);

  return () => {
    live = false;
    clearTimeout(first);
    clearInterval(every);
    stopHeartbeat?.();
    if (hasWindow) window.removeEventListener("focus", onShown);
    if (hasDocument) document.removeEventListener("visibilitychange", onShown);
  };
}
