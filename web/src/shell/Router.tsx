// The route table: which view each hash route shows, and with which properties. A view plugs in
// by replacing its entry's `view`; any route not in the table shows the popover ("tray").
import type { ComponentType } from "react";
import { Annotator } from "../views/annotate/Annotator";
import { CameraBubble } from "../views/camera/CameraBubble";
import { CountdownView } from "../views/countdown/CountdownView";
import { RecordFrame } from "../views/countdown/RecordFrame";
import { HudCard } from "../views/hud/HudCard";
import { OnboardingView } from "../views/onboarding/OnboardingView";
import { PreferencesView } from "../views/prefs/PreferencesView";
import { PrompterView } from "../views/prompter/PrompterView";
import { SelectOverlay } from "../views/select/SelectOverlay";
import { RecordToolbar } from "../views/toolbar/RecordToolbar";
import { TrayPopover } from "../views/tray/TrayPopover";
import type { ViewProps } from "./view";

export type { ViewProps } from "./view";


export interface RouteEntry {
  view: ComponentType<ViewProps & Record<string, unknown>>;
  props?: Record<string, unknown>;
}

const select = (props: Record<string, unknown>): RouteEntry => ({
  view: SelectOverlay as RouteEntry["view"],
  props,
});

export const routeTable: Readonly<Record<string, RouteEntry>> = {
  tray: { view: TrayPopover },
  select: select({ mode: "shot", preselect: "none" }),
  "select-full": select({ mode: "shot", preselect: "full" }),
  "select-window": select({ mode: "shot", preselect: "window" }),
  "select-record": select({ mode: "record", preselect: "none" }),
  "select-record-full": select({ mode: "record", preselect: "full" }),
  "select-record-window": select({ mode: "record", preselect: "window" }),
  toolbar: { view: RecordToolbar },
  hud: { view: HudCard },
  countdown: { view: CountdownView },
  frame: { view: RecordFrame },
  camera: { view: CameraBubble },
  prefs: { view: PreferencesView },
  annotate: { view: Annotator },
  onboarding: { view: OnboardingView },
  prompter: { view: PrompterView },
};

/** The table entry for a route, and the name it goes by; unknown routes give the popover. */
export function resolveRoute(route: string): { name: string; entry: RouteEntry } {
  if (Object.prototype.hasOwnProperty.call(routeTable, route)) return { name: route, entry: routeTable[route] };
  return { name: "tray", entry: routeTable.tray };
}

export function RouteView({ route }: { route: string }) {
  const { name, entry } = resolveRoute(route);
  const View = entry.view;
  return <View name={name} {...entry.props} />;
}
