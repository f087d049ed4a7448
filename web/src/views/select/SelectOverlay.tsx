// The "select" window's view: a veil over the screen on which the user drags out an area, resizes
// or moves it, picks a window or takes the whole screen, then takes a screenshot or starts a
// recording. State and commands live in the store; this file only draws and forwards input.
import { useEffect, useMemo, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { hasShellBridge } from "../../bridge";
import type { ViewProps } from "../../shell/view";
import { routeParams } from "../../shell/params";
import { commandKeyWord, pickModifierKey } from "../../shell/platform";
import { HANDLES, hintText, sizeLabel, windowCaption, type Handle, type Viewport } from "./geometry";
import { RecordSetupBar, type SetupActions } from "./RecordSetupBar";
import { SelectStore, type Preselect, type SelectMode, type SelectState, type SetupMenu } from "./store";
import "./select.css";

export interface SelectOverlayProps extends ViewProps {
  mode?: SelectMode;
  preselect?: Preselect;
}

function viewport(): Viewport {
  return { width: window.innerWidth, height: window.innerHeight };
}

function pixelRatio(): number {
  return typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
}

/** Controls that handle their own presses (the record bar and its note) keep them from the veil. */
const OWN_PRESS_SELECTOR = ".setup, .su-note";

/** The browser preview may open one of the bar's menus at start (`devmenu`). */
function previewMenu(): SetupMenu | null {
  if (hasShellBridge) return null;
  const menu = routeParams().get("devmenu");
  return menu === "microphone" || menu === "camera" || menu === "pointer" ? menu : null;
}

export function SelectOverlay({ name, mode = "shot", preselect = "none" }: SelectOverlayProps) {
  const [store] = useState(() => new SelectStore({ mode, preselect, viewport, pickKey: pickModifierKey }));
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => {
    const stop = store.start();
    const menu = previewMenu();
    if (menu) store.toggleMenu(menu);
    return stop;
  }, [store]);
  const actions = useMemo<SetupActions>(
    () => ({
      onRecord: () => store.startRecording(),
      onCancel: () => store.cancel(),
      onPrompter: () => store.openPrompter(),
      onBrand: (id) => store.setBrand(id),
      onOption: (name, value) => store.setOption(name, value),
      onCamera: () => store.toggleCamera(),
      onMenu: (menu) => store.toggleMenu(menu),
      onCloseMenu: () => store.closeMenu(),
      onDevice: (kind, id) => store.chooseDevice(kind, id),
      onFullScreen: () => store.chooseFullScreen(),
      onPreset: (preset) => store.choosePreset(preset, pixelRatio()),
      onAspectLock: () => store.toggleAspectLock(),
      onSignIn: () => store.signInFromNote(),
    }),
    [store],
  );
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.key === "Enter" || e.key === "Escape") e.preventDefault();
      store.keyDown(e.key);
    };
    const up = (e: KeyboardEvent) => store.keyUp(e.key);
    const blur = () => store.blur();
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, [store]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const target = e.target as Element | null;
    if (target?.closest?.(OWN_PRESS_SELECTOR)) return;
    if (e.button !== 0) return;
    const handle = (target?.getAttribute?.("data-handle") as Handle | null) ?? null;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the drag still works inside the window.
    }
    store.pointerDown({ x: e.clientX, y: e.clientY }, handle);
  };

  return (
    <SelectView
      route={name}
      state={state}
      mode={mode}
      preselect={preselect}
      view={viewport()}
      ratio={pixelRatio()}
      onPointerDown={onPointerDown}
      onPointerMove={(e) => store.pointerMove({ x: e.clientX, y: e.clientY })}
      onPointerUp={() => store.pointerUp()}
      actions={actions}
    />
  );
}

export interface SelectViewProps {
  route?: string;
  state: SelectState;
  mode: SelectMode;
  preselect: Preselect;
  view: Viewport;
  ratio: number;
  onPointerDown?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerMove?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onPointerUp?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  actions?: SetupActions;
}

/** The drawing itself, from the state alone (the tests render it without a browser). */
export function SelectView({ route, state, mode, preselect, view, ratio, actions = {}, ...on }: SelectViewProps) {
  const { selection, full, drag, picking, hovered } = state;
  const hint = hintText(mode, preselect, picking, full, commandKeyWord);
  const shown = selection != null && selection.width > 0;
  const barShown = mode === "record" && selection != null && drag == null;
  const classes = ["selveil", picking ? "picking" : "", shown ? "clear" : ""].filter(Boolean).join(" ");

  return (
    <div
      className={classes}
      data-route={route}
      onPointerDown={on.onPointerDown} onPointerMove={on.onPointerMove} onPointerUp={on.onPointerUp}>
      {selection == null && mode === "record" && !picking ? (
        <div className="selprompt">
          <b>Click to record the whole screen</b>
          <span>or drag to select an area</span>
          <small>Hold {commandKeyWord} to pick a window, Esc to cancel</small>
        </div>
      ) : null}
      {selection == null && !(mode === "record" && !picking) ? <div className="selhint">{hint}</div> : null}

      {picking && hovered && drag == null ? (
        <div
          className="winhl"
          style={{ left: hovered.x, top: hovered.y, width: hovered.width, height: hovered.height }}
        >
          <span className="winlabel">{windowCaption(hovered)}</span>
        </div>
      ) : null}

      {shown && selection ? (
        <div
          className={["selrect", mode === "record" ? "record" : "", full ? "full" : ""].filter(Boolean).join(" ")}
          style={{ left: selection.x, top: selection.y, width: selection.width, height: selection.height }}
        >
          {HANDLES.map((h) => (
            <span key={h} className={`hd hd-${h}`} data-handle={h} />
          ))}
          {mode === "shot" || drag != null ? <span className="dim">{sizeLabel(selection, ratio)}</span> : null}
          {drag == null && (mode === "record" || full) ? <div className="selhint inside">{hint}</div> : null}
        </div>
      ) : null}

      {barShown ? <RecordSetupBar state={state} view={view} ratio={ratio} actions={actions} /> : null}
      {state.toast != null ? <div className="seltoast">{state.toast}</div> : null}
    </div>
  );
}
