// What the capture list shows for expiry, upload status, the promo and the item menu's place. Pure functions.
import type { UploadStage } from "../../bridge/types";
import { daysLeft, formatWait, percentOf } from "../../shell/format";

export interface ExpiryView {
  text: string;
  emphasised: boolean;
  title: string;
}

/** The chip of a link's expiry: "expired", "last day" or "{d}d left". */
export function expiryView(expiresAtMs: number, nowMs: number): ExpiryView {
  return expiryOfDays(daysLeft(expiresAtMs, nowMs));
}

/** The expiry chip for d days left (daysLeft). */
export function expiryOfDays(d: number): ExpiryView {
  const text = d <= 0 ? "expired" : d === 1 ? "last day" : `${d}d left`;
  const title = d <= 0 ? "This link has expired" : `Link expires in ${d} day${d === 1 ? "" : "s"}`;
  return { text, emphasised: d <= 1, title };
}

export type RingView =
  | { kind: "arc"; percent: number; title: string }
  | { kind: "waiting"; title: string }
  | { kind: "clock"; title: string }
  | { kind: "failed"; title: string; retryTitle: string };

/** The upload ring of one capture. */
export function ringView(stage: UploadStage, nowMs: number): RingView {
  switch (stage.stage) {
    case "uploading": {
      const p = percentOf(stage.sent, stage.total);
      return { kind: "arc", percent: Math.min(100, Math.max(4, p)), title: `Uploading, ${p}%` };
    }
    case "queued":
      if (stage.retry_at == null) return { kind: "waiting", title: "Waiting to upload" };
      return { kind: "clock", title: `Retrying in ${formatWait(stage.retry_at - nowMs)}` };
    case "failed":
      if (stage.retry_at != null) {
        return { kind: "clock", title: `Retrying in ${formatWait(stage.retry_at - nowMs)} (${stage.reason})` };
      }
      return {
        kind: "failed",
        title: `Not uploaded: ${stage.reason}`,
        retryTitle: `Not uploaded: ${stage.reason}. Try again now.`,
      };
  }
}

export const PROMO_KEY = "promoDismissedAt";
const PROMO_QUIET_MS = 604_800_000;

/** Whether the promo stays hidden, from the stored dismissal time (missing or not a number: never dismissed). */
export function promoHiddenAt(stored: string | null, nowMs: number): boolean {
  if (stored == null || stored.trim() === "") return false;
  const at = Number(stored);
  if (!Number.isFinite(at)) return false;
  return nowMs - at < PROMO_QUIET_MS;
}

/** The item menu's top: under its button when it fits above the bottom margin, else above it. */
export function menuTop(anchor: { top: number; bottom: number }, menuHeight: number, viewportHeight: number): number {
  const below = anchor.bottom + 4;
  if (below + menuHeight <= viewportHeight - 8) return below;
  return Math.max(8, anchor.top - 4 - menuHeight);
}

/** The item menu's distance from the window's right edge, from the button's right edge. */
export function menuRight(anchorRight: number, viewportWidth: number): number {
  return Math.max(8, viewportWidth - anchorRight);
}
