// The popover under the tray icon: what is going on (recording clock, uploads, sign-in, plan), the
// record and screenshot buttons with the brand of the next capture, the stats, the capture list and
// the footer. State and commands live in PopoverStore; this file only draws.
import { useEffect, useState, useSyncExternalStore } from "react";
import { hasShellBridge, type Brand, type StateView } from "../../bridge";
import { ClockContext, fixedClock, useClock, type Clock } from "../../shell/clock";
import { formatSize } from "../../shell/format";
import { BrandMark, CameraIcon, ChevronIcon, GearIcon, RecordIcon, StopIcon } from "../../shell/icons";
import { routeParams } from "../../shell/params";
import { shortcutLabel } from "../../shell/platform";
import { CaptureList } from "./CaptureList";
import { brandById, defaultBrand, elapsedSeconds, headerPill, libraryStats, middleBox } from "./model";
import { PopoverStore, type PopoverActions, type PopoverState } from "./store";
import { permissionWords, screenshotTitle } from "./words";
import "./tray.css";

/** Elements inside which a mouse-down leaves the menus open. */
const MENU_SELECTOR = ".menu, .iacts, .brandpick";

export function TrayPopover() {
  const [preview] = useState(() => (hasShellBridge ? new Map<string, string>() : routeParams()));
  const [store] = useState(() => new PopoverStore({ brandsPanelOpen: preview.get("brands") === "1" }));
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => store.start(), [store]);

  // Browser preview: "menu" = "1" or "last" opens the first or last row's menu once captures exist.
  const previewMenu = preview.get("menu");
  const [previewMenuShown, setPreviewMenuShown] = useState(false);
  useEffect(() => {
    const items = state.snapshot?.items ?? [];
    if (previewMenuShown || items.length === 0 || (previewMenu !== "1" && previewMenu !== "last")) return;
    setPreviewMenuShown(true);
    if (previewMenu === "1") store.toggleItemMenu(items[0].id, { right: 316, top: 214, bottom: 236 });
    else store.toggleItemMenu(items[items.length - 1].id, { right: 316, top: 470, bottom: 492 });
  }, [state.snapshot, previewMenu, previewMenuShown, store]);

  useEffect(() => {
    const onMouseDown = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (!target?.closest?.(MENU_SELECTOR)) store.closeMenus();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") store.escape();
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") store.closeMenus();
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKey);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("blur", store.closeMenus);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("blur", store.closeMenus);
    };
  }, [store]);

  return <PopoverPanel state={state} actions={store} clock={store.clock} forceHover={preview.get("hover") === "1"} />;
}

export interface PopoverPanelProps {
  state: PopoverState;
  actions: PopoverActions;
  /** What the time-reading labels follow; without one they read the time once, as they are drawn. */
  clock?: Clock;
  forceHover?: boolean;
}

const drawnOnce = fixedClock();

/** The whole panel for one state; an empty panel until the first snapshot arrives. */
export function PopoverPanel({ clock = drawnOnce, ...props }: PopoverPanelProps) {
  return (
    <ClockContext.Provider value={clock}>
      <PanelBody {...props} />
    </ClockContext.Provider>
  );
}

function PanelBody({ state, actions, forceHover = false }: Omit<PopoverPanelProps, "clock">) {
  const snapshot = state.snapshot;
  const className = forceHover ? "tray force-hover" : "tray";
  if (!snapshot) return <div className={className} />;
  const stats = libraryStats(snapshot.items);
  const box = middleBox(snapshot, state.grantedHere, state.brandsPanelOpen);
  return (
    <div className={className}>
      <Header snapshot={snapshot} state={state} actions={actions} />
      {state.update ? <UpdateRow version={state.update.version} installing={state.installing} actions={actions} /> : null}
      {box === "relaunch" ? <RelaunchBox actions={actions} /> : null}
      {box === "brands" ? <BrandsPanel snapshot={snapshot} state={state} actions={actions} /> : null}
      {box === "capture" ? <CaptureBlock snapshot={snapshot} state={state} actions={actions} /> : null}
      {box === "permission" ? <PermissionBox asked={state.asked} actions={actions} /> : null}
      <div className="stats">
        <div className="stat">
          <b>{stats.onDisk}</b>
          <span>on this computer</span>
        </div>
        <div className="stat">
          <b>{stats.shared}</b>
          <span>shared</span>
        </div>
        <div className="stat">
          <b>{formatSize(stats.localBytes)}</b>
          <span>local size</span>
        </div>
      </div>
      <CaptureList snapshot={snapshot} state={state} actions={actions} />
      <footer className="foot">
        <button type="button" className="textbtn" onClick={actions.openFolder}>
          Open capture folder
        </button>
        <span className="spacer" />
        {state.version ? <span className="ver">v{state.version}</span> : null}
        <button type="button" className="textbtn" onClick={() => actions.openSettings("general")}>
          Settings
        </button>
        <button type="button" className="textbtn" onClick={actions.quit}>
          Quit
        </button>
      </footer>
      {state.toast != null ? (
        <div className="toast" role="status">
          <span className="dot" />
          {state.toast}
        </div>
      ) : null}
    </div>
  );
}

function UpdateRow({ version, installing, actions }: { version: string; installing: boolean; actions: PopoverActions }) {
  return (
    <button
      type="button"
      className="update-row"
      title="Downloads the new version and restarts Klavora"
      disabled={installing}
      onClick={() => void actions.pressUpdate()}
    >
      <span className="update-dot" />
      {installing ? `Updating to ${version}…` : `Klavora ${version} is ready · Restart to update`}
    </button>
  );
}

interface PartProps {
  snapshot: StateView;
  state: PopoverState;
  actions: PopoverActions;
}

/** The recording's running clock: the only part of the header that follows the clock's ticks. */
function LivePill({ snapshot, snapshotAt }: { snapshot: StateView; snapshotAt: number }) {
  const secs = useClock((now) => elapsedSeconds(snapshot, now, snapshotAt));
  const pill = headerPill(snapshot, secs);
  const paused = pill.kind === "live" && pill.paused;
  return (
    <span className={paused ? "pill live paused" : "pill live"}>
      <span className="livedot" />
      {pill.text}
    </span>
  );
}

function Header({ snapshot, state, actions }: PartProps) {
  const pill = headerPill(snapshot, 0);
  let pillView;
  switch (pill.kind) {
    case "live":
      pillView = <LivePill snapshot={snapshot} snapshotAt={state.snapshotAt} />;
      break;
    case "busy":
      pillView = (
        <span className="pill busy" title={pill.title}>
          <span className="spin" />
          {pill.text}
        </span>
      );
      break;
    case "signin":
      pillView = (
        <button type="button" className="pill signin" title={pill.title} onClick={() => actions.openSettings("account")}>
          {pill.text}
        </button>
      );
      break;
    default:
      pillView = (
        <span className={`pill ${pill.kind}`} title={pill.title}>
          {pill.text}
        </span>
      );
  }
  return (
    <header className="head">
      <BrandMark />
      <span className="name">Klavora</span>
      {pillView}
      <button
        type="button"
        className="gear"
        title="Settings"
        aria-label="Settings"
        onClick={() => actions.openSettings("general")}
      >
        <GearIcon />
      </button>
    </header>
  );
}

function RelaunchBox({ actions }: { actions: PopoverActions }) {
  return (
    <div className="permbox">
      <p>{permissionWords().relaunchText}</p>
      <button type="button" className="btn primary wide" onClick={() => void actions.relaunchApp()}>
        Relaunch Klavora
      </button>
    </div>
  );
}

function PermissionBox({ asked, actions }: { asked: boolean; actions: PopoverActions }) {
  const words = permissionWords();
  return (
    <div className="permbox">
      <p>{words.needed}</p>
      <button type="button" className="btn primary wide" onClick={() => void actions.allowScreenRecording()}>
        {words.allowButton}
      </button>
      <p className="hint">
        {words.hintBefore(asked)}
        {words.settingsLink ? (
          <button type="button" className="linkbtn" onClick={actions.openPermissionSettings}>
            {words.settingsLink}
          </button>
        ) : null}
        {words.hintAfter}
      </p>
    </div>
  );
}

function BrandDot({ brand, size }: { brand: Brand; size: number }) {
  return <span className="bdot" style={{ background: brand.accent, width: size, height: size }} />;
}

function BrandsPanel({ snapshot, state, actions }: PartProps) {
  const fallback = defaultBrand(snapshot.brands);
  return (
    <div className="brandspanel">
      <div className="caption">
        <span>Quibs</span>
        <button type="button" className="linkbtn" onClick={actions.closeBrandsPanel}>
          Done
        </button>
      </div>
      <p className="hint">
        A Quib is the face your captures wear: its own name, color, logo, and share page. They live with your account,
        so they are the same here and on the Web.
      </p>
      <ul className="brandrows">
        {snapshot.brands.map((b) => (
          <li key={b.id}>
            <BrandDot brand={b} size={10} />
            <span className="bname">{b.name}</span>
            {b.id === fallback.id ? <span className="tag">default</span> : null}
          </li>
        ))}
      </ul>
      <div className="brandbtns">
        <button type="button" className="btn ghost small" onClick={() => void actions.manageBrandsOnWeb()}>
          Manage Quibs on the Web
        </button>
        <button
          type="button"
          className="linkbtn quiet"
          disabled={state.refreshingBrands}
          onClick={actions.refreshBrandList}
        >
          {state.refreshingBrands ? "Refreshing…" : "Refresh"}
        </button>
      </div>
    </div>
  );
}

function CaptureBlock({ snapshot, state, actions }: PartProps) {
  const recording = snapshot.recording.active;
  const recordBrand = brandById(snapshot.brands, snapshot.record_brand_id);
  const fallback = defaultBrand(snapshot.brands);
  const recordKey = snapshot.settings?.shortcut_record ?? "";
  const shotKey = snapshot.settings?.shortcut_screenshot ?? "";
  return (
    <div className="capture">
      <div className="caption">
        <span>Capture</span>
        <button
          type="button"
          className="brandpick"
          title="Which Quib the next capture belongs to"
          onClick={actions.toggleBrandPicker}
        >
          <BrandDot brand={recordBrand} size={8} />
          <span>{recordBrand.name}</span>
          <ChevronIcon />
        </button>
      </div>
      {state.brandPickerOpen ? (
        <div className="menu brandmenu" role="menu">
          {snapshot.brands.map((b) => (
            <button
              type="button"
              role="menuitem"
              key={b.id}
              className={b.id === recordBrand.id ? "entry on" : "entry"}
              onClick={() => void actions.chooseBrand(b.id)}
            >
              <BrandDot brand={b} size={8} />
              <span className="ename">{b.name}</span>
              {b.id === fallback.id ? <span className="note">default</span> : null}
            </button>
          ))}
          <div className="sep" />
          <button type="button" role="menuitem" className="entry" onClick={actions.manageBrands}>
            Manage Quibs…
          </button>
        </div>
      ) : null}
      <div className="bigbtns">
        <button
          type="button"
          className={recording ? "btn primary big stop" : "btn primary big"}
          title={recording ? "Stop and save" : "Record: the next step picks the screen, a window or an area"}
          disabled={state.busy}
          onClick={() => void actions.pressRecord()}
        >
          {recording ? <StopIcon /> : <RecordIcon />}
          <span className="label">{recording ? "Stop" : "Record"}</span>
          {recordKey.trim() !== "" ? <span className="keyhint">{shortcutLabel(recordKey)}</span> : null}
        </button>
        <button
          type="button"
          className="btn ghost big"
          title={screenshotTitle()}
          disabled={recording}
          onClick={() => void actions.screenshot()}
        >
          <CameraIcon />
          <span className="label">Screenshot</span>
          {shotKey.trim() !== "" ? <span className="keyhint">{shortcutLabel(shotKey)}</span> : null}
        </button>
      </div>
    </div>
  );
}
