import { describe, expect, it } from "vitest";
import { resolveRoute } from "./Router";
import { dataViewFor, routeFromHash } from "./route";

describe("routing by hash", () => {
  it.each([
    ["", "tray", "tray", "tray"],
    ["#", "tray", "tray", "tray"],
    ["#hud", "hud", "hud", "hud"],
    ["#prefs&tab=account", "prefs", "prefs", "prefs"],
    ["#prefs?tab=shortcuts", "prefs", "prefs", "prefs"],
    ["#camera&shape=circle&device=label%3AWebcam", "camera", "camera", "camera"],
    ["#select-record-window", "select-record-window", "select", "select-record-window"],
    ["#select", "select", "select", "select"],
    // An unknown route keeps its name in data-view but shows the popover.
    ["#nothing", "nothing", "nothing", "tray"],
    ["#toString", "toString", "toString", "tray"],
  ])("%s is route %s, data-view %s, view %s", (hash, route, dataView, view) => {
    expect(routeFromHash(hash)).toBe(route);
    expect(dataViewFor(route)).toBe(dataView);
    expect(resolveRoute(route).name).toBe(view);
  });

  it("gives the selection overlay its mode and preselection", () => {
    expect(resolveRoute("select-record-window").entry.props).toEqual({ mode: "record", preselect: "window" });
    expect(resolveRoute("select-full").entry.props).toEqual({ mode: "shot", preselect: "full" });
  });
});
