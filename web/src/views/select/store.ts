// The selection overlay's state and everything the user does in it, apart from drawing: drawing,
// moving and resizing the area, picking a window, and handing the area to the backend (a
// screenshot, a recording) or giving up. Every command goes through the bridge.
import {
  cancelSelection,
  finishSelection,
  finishSelectionRecord,
  openPrompter,
  getState,
  listInputDevices,
  listOverlayWindows,
  pinCamera,
  setCamera,
  setInputDevice,
  setRecordBrand,
  setRecordOption,
  signIn,
  type DeviceKind,
  type DeviceList,
  type OverlayWindow,
  type RecordOptionName,
  type StateView,
} from "../../bridge";
import {
  AspectLock,
  CLICK_SIDE,
  clampPoint,
  clampRect,
  containsPoint,
  coversViewport,
  moveRect,
  regionOf,
  resizeRect,
  spanRect,
  wholeScreen,
  windowAt,
  windowLabel,
  type Handle,
  type Point,
  type Rect,
  type Viewport,
} from "./geometry";
import { failureText } from "../../shell/failure";
import { ViewStore } from "../../shell/store";
import { presetRect, type SizePreset } from "./setup";

export const TOAST_MS = 2400;
/** The wait between taking the area off the screen and asking for the screenshot. */
export const SHOT_DELAY_MS = 60;
/** The camera bubble is pinned into the area once it has rested this long. */
export const PIN_DELAY_MS = 120;

/** The setup bar's menus: a device list, or the pointer effects. */
export type SetupMenu = DeviceKind | "pointer";

export type SelectMode = "shot" | "record";
export type Preselect = "none" | "full" | "window";

export type Drag =
  | { kind: "draw"; start: Point }
  | { kind: "move"; start: Point; rect: Rect }
  | { kind: "resize"; handle: Handle; start: Point; rect: Rect };

export interface SelectState {
  selection: Rect | null;
  full: boolean;
  drag: Drag | null;
  picking: boolean;
  hovered: OverlayWindow | null;
  windows: OverlayWindow[];
  label: string | null;
  aspectLock: AspectLock;
  finishing: boolean;
  busy: boolean;
  snapshot: StateView | null;
  cameraOn: boolean;
  toast: string | null;
  /** The setup bar's open menu, or none. */
  menu: SetupMenu | null;
  /** The last answer of each device menu (shown until a new opening's answer arrives). */
  deviceLists: Partial<Record<DeviceKind, DeviceList>>;
}

export interface SelectOptions {
  mode: SelectMode;
  preselect: Preselect;
  /** The overlay window's inner size, read whenever needed. */
  viewport: () => Viewport;
  /** The key held to pick a window (a KeyboardEvent key name). */
  pickKey: "Meta" | "Control";
}

/** The whole screen up front for a screenshot of "select-full"; nothing otherwise. */
function startSelection(opts: SelectOptions): { selection: Rect | null; full: boolean } {
  if (opts.mode === "shot" && opts.preselect === "full") {
    return { selection: wholeScreen(opts.viewport()), full: true };
  }
  return { selection: null, full: false };
}

export class SelectStore extends ViewStore<SelectState> {
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly opts: SelectOptions;
  private running = false;
  /** Counts menu openings, so that a device list answering a closed menu is dropped. */
  private menuOpening = 0;
  private pinTimer: ReturnType<typeof setTimeout> | null = null;
  private pinKey: string | null = null;

  constructor(opts: SelectOptions) {
    super({
      ...startSelection(opts),
      drag: null,
      picking: opts.preselect === "window",
      hovered: null,
      windows: [],
      label: null,
      aspectLock: AspectLock.Off,
      finishing: false,
      busy: false,
      snapshot: null,
      cameraOn: false,
      toast: null,
      menu: null,
      deviceLists: {},
    });
    this.opts = opts;
  }

  /** Every change may move the camera bubble: see `followCamera`. */
  protected override set(patch: Partial<SelectState>): void {
    super.set(patch);
    this.followCamera();
  }

  /**
   * While recording an area with the camera on, the bubble is pinned into the area once the mode,
   * the camera switch, the area and `full` have rested for 120 ms; any change restarts the wait and
   * leaving that situation cancels it.
   */
  private followCamera(): void {
    const { cameraOn, selection, full } = this.state;
    const wanted = this.opts?.mode === "record" && cameraOn && selection != null && !full;
    const key = wanted ? `${selection.x},${selection.y},${selection.width},${selection.height}` : null;
    if (key === this.pinKey) return;
    this.pinKey = key;
    if (this.pinTimer != null) {
      clearTimeout(this.pinTimer);
      this.timers.delete(this.pinTimer);
      this.pinTimer = null;
    }
    if (!wanted || !this.running) return;
    const region = regionOf(selection);
    this.pinTimer = setTimeout(() => {
      if (this.pinTimer != null) this.timers.delete(this.pinTimer);
      this.pinTimer = null;
      pinCamera(region).catch(() => {
        // The bubble stays where it is; nothing the user can do about it here.
      });
    }, PIN_DELAY_MS);
    this.timers.add(this.pinTimer);
  }

  get mode(): SelectMode {
    return this.opts.mode;
  }
  get preselect(): Preselect {
    return this.opts.preselect;
  }

  private later(ms: number, fn: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      fn();
    }, ms);
    this.timers.add(timer);
  }

  /** Reads the window list (and the snapshot in record mode); the returned function stops the timers. */
  start = (): (() => void) => {
    this.running = true;
    listOverlayWindows().then(
      (windows) => {
        if (this.running) this.set({ windows: Array.isArray(windows) ? windows : [] });
      },
      (err: unknown) => console.error("listing the windows failed:", err),
    );
    if (this.opts.mode === "record") {
      getState().then(
        (snapshot) => {
          if (this.running) this.set({ snapshot, cameraOn: snapshot?.camera_on === true });
        },
        (err: unknown) => console.error("reading the state failed:", err),
      );
    }
    return () => {
      this.running = false;
      for (const t of this.timers) clearTimeout(t);
      this.timers.clear();
      this.pinTimer = null;
      this.pinKey = null;
    };
  };

  showToast(text: string): void {
    this.set({ toast: text });
    this.later(TOAST_MS, () => this.set({ toast: null }));
  }

  // Pointer.

  /** A press on the veil at `at`; `handle` names the resize handle pressed, if any. */
  pointerDown(at: Point, handle: Handle | null = null): void {
    const view = this.opts.viewport();
    const p = clampPoint(at, view);
    this.closeMenu();
    const s = this.state;
    if (s.picking) {
      const w = windowAt(s.windows, p);
      if (w) {
        const rect = clampRect({ x: w.x, y: w.y, width: w.width, height: w.height }, view);
        this.set({ label: windowLabel(w), full: false, selection: rect });
        if (this.opts.mode === "shot") this.finishScreenshot(rect);
      }
      return;
    }
    if (handle && s.selection) {
      this.set({ drag: { kind: "resize", handle, start: p, rect: s.selection } });
      return;
    }
    if (
      this.opts.mode === "record" &&
      s.selection &&
      !s.full &&
      !coversViewport(s.selection, view) &&
      containsPoint(s.selection, p)
    ) {
      this.set({ drag: { kind: "move", start: p, rect: s.selection } });
      return;
    }
    this.set({ label: null, full: false, drag: { kind: "draw", start: p }, selection: { x: p.x, y: p.y, width: 0, height: 0 } });
  }

  pointerMove(at: Point): void {
    const view = this.opts.viewport();
    const p = clampPoint(at, view);
    const { drag, picking, windows, aspectLock } = this.state;
    if (!drag) {
      if (picking) {
        const w = windowAt(windows, p);
        if (w !== this.state.hovered) this.set({ hovered: w });
      }
      return;
    }
    if (drag.kind === "draw") this.set({ selection: spanRect(drag.start, p) });
    else if (drag.kind === "move") this.set({ selection: moveRect(drag.rect, drag.start, p, view) });
    else this.set({ selection: resizeRect(drag.handle, drag.rect, drag.start, p, aspectLock, view) });
  }

  pointerUp(): void {
    const { drag, selection } = this.state;
    if (!drag) return;
    this.set({ drag: null });
    if (drag.kind !== "draw") return;
    const click = !selection || selection.width < CLICK_SIDE || selection.height < CLICK_SIDE;
    if (click) {
      if (this.opts.mode === "record") this.set({ selection: wholeScreen(this.opts.viewport()), full: true });
      else this.set(startSelection(this.opts));
      return;
    }
    if (this.opts.mode === "shot") this.finishScreenshot(selection);
  }

  // Keys.

  keyDown(key: string): void {
    if (key === this.opts.pickKey) {
      if (!this.state.picking) this.set({ picking: true });
    } else if (key === "Escape") {
      this.cancel();
    } else if (key === "Enter") {
      // A press whose release has not been seen yet (a busy machine, or a release that went elsewhere)
      // ends here as the release would end it: a click is the whole screen, never an area of no size.
      if (this.state.drag) {
        const shotTaken = this.opts.mode === "shot" && this.state.drag.kind === "draw";
        this.pointerUp();
        if (shotTaken && this.state.selection) return;
      }
      const { selection } = this.state;
      if (this.opts.mode === "record") {
        if (selection) this.startRecording();
        else this.set({ selection: wholeScreen(this.opts.viewport()), full: true });
      } else if (selection) {
        this.finishScreenshot(selection);
      }
    }
  }

  keyUp(key: string): void {
    if (key === this.opts.pickKey) this.stopPicking();
  }

  /** The window lost focus: the picking key can no longer be seen going up. */
  blur(): void {
    this.stopPicking();
  }

  private stopPicking(): void {
    if (this.opts.preselect === "window") return;
    if (this.state.picking || this.state.hovered) this.set({ picking: false, hovered: null });
  }

  toggleAspectLock(): void {
    this.set({ aspectLock: this.state.aspectLock === AspectLock.On ? AspectLock.Off : AspectLock.On });
  }

  // Finishing.

  /** Escape, the cancel button: the backend closes the overlay. */
  cancel(): void {
    if (this.state.finishing) return;
    this.set({ finishing: true });
    cancelSelection().catch((err: unknown) => console.error("cancelling the selection failed:", err));
  }

  /** Takes the screenshot of `rect` once the overlay's own marks are off the screen. */
  finishScreenshot(rect: Rect): void {
    if (this.state.finishing) return;
    const label = this.state.label;
    this.set({ finishing: true, selection: null, hovered: null });
    this.later(SHOT_DELAY_MS, () => {
      finishSelection(regionOf(rect), label).catch((err: unknown) => {
        console.error("taking the screenshot failed:", err);
        cancelSelection().catch((e: unknown) => console.error("cancelling the selection failed:", e));
      });
    });
  }

  /** The teleprompter button: opens (or raises) the teleprompter window; a failure shows in the toast. */
  openPrompter(): void {
    openPrompter().catch((err: unknown) => this.showToast(failureText(err)));
  }

  // The setup bar. Each change goes to the backend, then the snapshot is read again: the switches follow
  // the backend, not the click.

  private reread(): Promise<void> {
    return getState().then((snapshot) => {
      if (this.running) this.set({ snapshot });
    });
  }

  /** The brand the recording is filed under. */
  setBrand(id: string): void {
    setRecordBrand(id)
      .then(() => this.reread())
      .catch((err: unknown) => this.showToast(failureText(err)));
  }

  /** A switch of the bar: microphone, system audio, trails, highlight, hidden notifications. */
  setOption(name: RecordOptionName, value: boolean): void {
    setRecordOption(name, value)
      .then(() => this.reread())
      .catch((err: unknown) => this.showToast(failureText(err)));
  }

  /** The camera switch moves at once and goes back when the backend refuses. */
  toggleCamera(): void {
    const was = this.state.cameraOn;
    this.set({ cameraOn: !was });
    setCamera(!was).catch((err: unknown) => {
      if (this.running) this.set({ cameraOn: was });
      this.showToast(failureText(err));
    });
  }

  /** Opens a menu (closing any other), or closes it when it is the open one. */
  toggleMenu(menu: SetupMenu): void {
    if (this.state.menu === menu) {
      this.closeMenu();
      return;
    }
    const opening = ++this.menuOpening;
    this.set({ menu });
    if (menu === "pointer") return;
    listInputDevices(menu).then(
      (list) => {
        if (!this.running || opening !== this.menuOpening) return;
        this.set({ deviceLists: { ...this.state.deviceLists, [menu]: list } });
      },
      (err: unknown) => {
        if (!this.running || opening !== this.menuOpening) return;
        this.showToast(failureText(err));
      },
    );
  }

  closeMenu(): void {
    if (this.state.menu == null) return;
    this.menuOpening++;
    this.set({ menu: null });
  }

  /** A device chosen in its menu (null: the system's default). */
  chooseDevice(kind: DeviceKind, id: string | null): void {
    this.closeMenu();
    setInputDevice(kind, id).catch((err: unknown) => this.showToast(failureText(err)));
  }

  /** The size presets' "Full screen". */
  chooseFullScreen(): void {
    this.set({ selection: wholeScreen(this.opts.viewport()), full: true });
  }

  /** A size preset in device pixels; `ratio` is the display's device pixel ratio. */
  choosePreset(preset: Pick<SizePreset, "width" | "height">, ratio: number): void {
    this.set({ full: false, selection: presetRect(preset, ratio, this.state.selection, this.opts.viewport()) });
  }

  /**
   * The account note's button: the overlay closes and the browser sign-in starts. Both are sent at
   * once, in this order: closing the overlay ends this page, so nothing may wait for the first answer.
   */
  signInFromNote(): void {
    if (this.state.finishing) return;
    this.set({ finishing: true });
    cancelSelection().catch((err: unknown) => console.error("cancelling the selection failed:", err));
    signIn().catch((err: unknown) => console.error("signing in failed:", err));
  }

  /** Enter or the Record button: hands the area (null for the whole screen) to the backend. */
  startRecording(): void {
    const { finishing, busy, selection, full, label } = this.state;
    if (finishing || busy || (!selection && !full)) return;
    this.set({ finishing: true, busy: true });
    const region = full || !selection ? null : regionOf(selection);
    finishSelectionRecord(region, full ? null : label).catch((err: unknown) => {
      this.set({ finishing: false, busy: false });
      this.showToast(failureText(err));
    });
  }
}
