// Structural sharing between two answers of the backend: the parts of `next` that equal the matching
// parts of `previous` are replaced by those, so unchanged records keep their identity and the views
// can skip redrawing them (a memoised row compares its capture by identity). Plain JSON values only.

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** `next`, with every part equal to the same part of `previous` taken from `previous`. */
export function shareUnchanged<T>(previous: unknown, next: T): T {
  if (Object.is(previous, next)) return next;
  if (Array.isArray(previous) && Array.isArray(next)) {
    // Records with an id are matched by id, so a capture added at the front leaves the others shared.
    const byId = new Map<unknown, unknown>();
    for (const v of previous) if (isRecord(v) && typeof v.id === "string") byId.set(v.id, v);
    let same = previous.length === next.length;
    const out = next.map((v, i) => {
      const before = isRecord(v) && typeof v.id === "string" && byId.has(v.id) ? byId.get(v.id) : previous[i];
      const shared = shareUnchanged(before, v);
      if (shared !== previous[i]) same = false;
      return shared;
    });
    return (same ? previous : out) as T;
  }
  if (isRecord(previous) && isRecord(next)) {
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(previous).length;
    const out: Record<string, unknown> = {};
    for (const key of keys) {
      const shared = shareUnchanged(previous[key], next[key]);
      if (!(key in previous) || shared !== previous[key]) same = false;
      out[key] = shared;
    }
    return (same ? previous : out) as T;
  }
  return next;
}
