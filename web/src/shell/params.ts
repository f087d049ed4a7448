// The page's parameters: the query string of its address, overlaid with the parameters that follow
// the route in the hash ("#prefs&tab=account", "#prefs?tab=shortcuts"); the hash wins on a shared key.

function decode(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return text;
  }
}

function addPairs(into: Map<string, string>, text: string): void {
  for (const pair of text.split("&")) {
    if (pair === "") continue;
    const eq = pair.indexOf("=");
    const key = decode(eq < 0 ? pair : pair.slice(0, eq));
    if (key === "") continue;
    into.set(key, eq < 0 ? "" : decode(pair.slice(eq + 1)));
  }
}

/** The merged parameters of an address's query string (with or without "?") and hash (with or without "#"). */
export function parseRouteParams(search: string, hash: string): Map<string, string> {
  const params = new Map<string, string>();
  addPairs(params, search.startsWith("?") ? search.slice(1) : search);
  const text = hash.startsWith("#") ? hash.slice(1) : hash;
  const cut = text.search(/[?&]/);
  if (cut >= 0) addPairs(params, text.slice(cut + 1));
  return params;
}

/** This page's parameters, worked out afresh on each call. */
export function routeParams(): Map<string, string> {
  if (typeof location === "undefined") return new Map();
  return parseRouteParams(location.search, location.hash);
}
