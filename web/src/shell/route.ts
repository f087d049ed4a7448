// Which view a window shows: every window loads the same page and names its view in the hash
// ("index.html#hud", "index.html#prefs&tab=general"; the popover loads plain "index.html").

/** The view name from a location hash: the hash without its first "#", cut at the first "?" or "&"; empty means "tray". */
export function routeFromHash(hash: string): string {
  const text = hash.startsWith("#") ? hash.slice(1) : hash;
  const cut = text.search(/[?&]/);
  const name = cut < 0 ? text : text.slice(0, cut);
  return name === "" ? "tray" : name;
}

/** The root element's `data-view`: the route, with every "select…" route as "select". */
export function dataViewFor(route: string): string {
  return route.startsWith("select") ? "select" : route;
}

/** The route of this page, decided once at load. */
export const currentRoute: string = routeFromHash(typeof location === "undefined" ? "" : location.hash);

/** The windows without pointer-driven controls get no tooltip layer. */
const NO_TOOLTIP_ROUTES: ReadonlySet<string> = new Set(["camera", "countdown", "hud", "frame"]);

/** Whether a route's window gets the tooltip layer. */
export function wantsTooltips(route: string): boolean {
  return !NO_TOOLTIP_ROUTES.has(route);
}
