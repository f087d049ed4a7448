import { describe, expect, it } from "vitest";
import { resolveRoute } from "./Router";
import { dataViewFor, routeFromHash, wantsTooltips } from "./route";
import { TrayPopover } from "../views/tray/TrayPopover";
import { CameraBubble } from "../views/camera/CameraBubble";
import { RecordToolbar } from "../views/toolbar/RecordToolbar";
import { OnboardingView } from "../views/onboarding/OnboardingView";
import { PreferencesView } from "../views/prefs/PreferencesView";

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

  it("shows the popover on the tray route and on unknown routes; each built view on its route", () => {
    expect(resolveRoute("tray").entry.view).toBe(TrayPopover);
    expect(resolveRoute("nothing").entry.view).toBe(TrayPopover);
    expect(resolveRoute("prefs").entry.view).toBe(PreferencesView);
    expect(resolveRoute("onboarding").entry.view).toBe(OnboardingView);
    expect(resolveRoute("toolbar").entry.view).toBe(RecordToolbar);
    expect(resolveRoute("camera").entry.view).toBe(CameraBubble);
  });

  it("gives every window but the camera, countdown, notice and frame the tooltip layer", () => {
    expect(["camera", "countdown", "hud", "frame"].filter(wantsTooltips)).toEqual([]);
    expect(["tray", "nothing", "prefs", "select-record", "annotate", "toolbar"].every(wantsTooltips)).toBe(true);
  });
});
