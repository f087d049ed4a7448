// The selection overlay's state and everything the user does in it, apart from drawing: drawing,
// moving and resizing the area, picking a window, and handing the area to the backend (a
// screenshot, a recording) or giving up. Every command goes through the bridge.
import {
  cancelSelection,
  finishSelection,
  finishSelectionRecord,
  openPrompter,
  getState,
  listOverlayWindows,
  type OverlayWindow,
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

export const TOAST_MS = 2400;
/** The wait between taking the area off the screen and asking for the screenshot. */
export const SHOT_DELAY_MS = 60;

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
    });
    this.opts = opts;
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
