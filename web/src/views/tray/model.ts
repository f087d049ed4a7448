// What the popover shows, worked out from the snapshot at every redraw. Pure functions.
import type { Brand, CaptureItem, RemoteGrab, StateView } from "../../bridge/types";
import { formatDuration } from "../../shell/format";

export type ListFilter = "all" | "local" | "shared";

/** The recording's seconds: the snapshot's count plus, while running, the time since the snapshot. */
export function elapsedSeconds(snapshot: StateView, nowMs: number, snapshotAtMs: number): number {
  const rec = snapshot.recording;
  if (!rec.active) return 0;
  const since = rec.paused ? 0 : Math.max(0, nowMs - snapshotAtMs);
  return Math.floor((rec.elapsed_ms + since) / 1000);
}

export type HeaderPill =
  | { kind: "live"; paused: boolean; text: string }
  | { kind: "busy"; text: string; title: string }
  | { kind: "signin"; text: string; title: string }
  | { kind: "pro"; text: string; title: string }
  | { kind: "free"; text: string; title: string };

/** The one pill of the header, by priority: recording, sync, uploads, sign-in trouble, plan. */
export function headerPill(snapshot: StateView, elapsedSecs: number): HeaderPill {
  if (snapshot.recording.active) {
    const paused = snapshot.recording.paused;
    return { kind: "live", paused, text: `${paused ? "Paused " : ""}${formatDuration(elapsedSecs)}` };
  }
  if (snapshot.sync != null) {
    const { done, total } = snapshot.sync;
    const text = total > 1 ? `Uploading ${Math.min(done + 1, total)} of ${total}` : "Uploading…";
    return { kind: "busy", text, title: "Uploading your captures so each one gets a link" };
  }
  const uploads = snapshot.uploads?.length ?? 0;
  if (uploads > 0) {
    return { kind: "busy", text: uploads > 1 ? `Uploading ${uploads}…` : "Uploading…", title: "An upload is in progress" };
  }
  if (snapshot.needs_signin) {
    return {
      kind: "signin",
      text: "Sign in",
      title: "Uploads are paused until you sign in. Your captures are safe on this computer.",
    };
  }
  if (snapshot.account && snapshot.account.plan.toLowerCase() === "pro") {
    return { kind: "pro", text: "Pro", title: "Paid plan: unlimited Quibs, recordings up to an hour, 100 GB of storage" };
  }
  return { kind: "free", text: "Free", title: "Free plan: recordings up to 30 minutes, unlimited captures, 10 GB of storage" };
}

export type MiddleBox = "relaunch" | "brands" | "capture" | "permission";

/** The box between the header and the stats. */
export function middleBox(snapshot: StateView, grantedHere: boolean, brandsPanelOpen: boolean): MiddleBox {
  if (snapshot.permission !== "granted") return "permission";
  if (grantedHere) return "relaunch";
  if (brandsPanelOpen) return "brands";
  return "capture";
}

export interface Stats {
  onDisk: number;
  shared: number;
  localBytes: number;
}

export function libraryStats(items: readonly CaptureItem[]): Stats {
  let onDisk = 0;
  let shared = 0;
  let localBytes = 0;
  for (const item of items) {
    if (item.on_disk) {
      onDisk++;
      localBytes += item.bytes > 0 ? item.bytes : 0;
    }
    if (item.share_url) shared++;
  }
  return { onDisk, shared, localBytes };
}

const FALLBACK_BRAND: Brand = { id: "", name: "Personal", accent: "#ec008c", is_default: true };

/** The brand marked default, else the first one. */
export function defaultBrand(brands: readonly Brand[]): Brand {
  return brands.find((b) => b.is_default) ?? brands[0] ?? FALLBACK_BRAND;
}

/** The brand with this id, else the default brand. */
export function brandById(brands: readonly Brand[], id: string | null | undefined): Brand {
  return (id != null && brands.find((b) => b.id === id)) || defaultBrand(brands);
}

export type ListEntry = { kind: "local"; item: CaptureItem; at: number } | { kind: "remote"; grab: RemoteGrab; at: number };

/** The list under the tabs: local items and remote-only captures, newest first (ties keep their order). */
export function listEntries(snapshot: StateView, filter: ListFilter): ListEntry[] {
  const local = snapshot.items
    .filter((item) => (filter === "local" ? item.on_disk === true : filter === "shared" ? !!item.share_url : true))
    .map((item): ListEntry => ({ kind: "local", item, at: item.created_at_ms }));
  const remote =
    filter === "local"
      ? []
      : (snapshot.remote ?? []).map((grab): ListEntry => ({ kind: "remote", grab, at: grab.createdAt }));
  // Array.prototype.sort is stable: equal times keep local before remote, each in list order.
  return [...local, ...remote].sort((a, b) => b.at - a.at);
}
