// The teleprompter view's state: the document from the backend, the mode ("edit" or "read"), whether
// the script scrolls, the pending changes with their save timer, and the recording it follows.
// Scrolling runs on animation frames against the reading area the view attaches.
import {
  getPrompter,
  getState,
  onPrompterKey,
  onState,
  savePrompter,
  trackEvent,
  type PrompterChanges,
  type PrompterDoc,
  type PrompterKey,
  type StateView,
  type Unsubscribe,
} from "../../bridge";
import { ViewStore } from "../../shell/store";
import { MAX_FRAME_STEP_S, SAVE_DELAY_MS, clampSize, clampSpeed, isBlank, scrollRate, stepPixels } from "./model";

export type Mode = "edit" | "read";
export type PlayVia = "key" | "button" | "recording";

export interface PrompterState {
  doc: PrompterDoc | null;
  mode: Mode;
  playing: boolean;
}

/** The reading area as scrolling needs it (an element, or a stand-in in tests). */
export interface Scroller {
  scrollTop: number;
  readonly clientHeight: number;
  readonly scrollHeight: number;
  scrollBy?(options: ScrollToOptions): void;
  scrollTo?(options: ScrollToOptions): void;
}

/** Animation frames and the clock they are measured on (milliseconds). */
export interface FrameClock {
  request(callback: (now: number) => void): number;
  cancel(id: number): void;
  now(): number;
}

const browserFrames: FrameClock = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
  now: () => performance.now(),
};

const logFailure = (what: string) => (err: unknown) => console.error(`${what} failed:`, err);

interface RecordingSeen {
  active: boolean;
  paused: boolean;
}

export class PrompterStore extends ViewStore<PrompterState> {
  private pending: PrompterChanges = {};
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private lastRecording: RecordingSeen | null = null;
  private playingBeforePause = false;
  private scroller: Scroller | null = null;
  private frame: number | null = null;
  private lastFrameAt = 0;
  private carried = 0;

  constructor(private readonly frames: FrameClock = browserFrames) {
    super({ doc: null, mode: "edit", playing: false });
  }

  /** Loads the document and the recording state and listens for keys and snapshots until stopped. */
  start = (): (() => void) => {
    let stopped = false;
    const stops: Unsubscribe[] = [];
    const keep = (un: Unsubscribe) => (stopped ? un() : stops.push(un));
    onPrompterKey(this.key).then(keep, logFailure("listening for teleprompter keys"));
    onState(this.followRecording).then(keep, logFailure("listening for state"));
    getPrompter().then((doc) => {
      if (stopped) return;
      this.set({ doc, mode: isBlank(doc.script) ? this.state.mode : "read" });
    }, logFailure("get_prompter"));
    getState().then((snap) => {
      if (!stopped) this.followRecording(snap);
    }, logFailure("get_state"));
    return () => {
      stopped = true;
      for (const un of stops) un();
      this.flush();
      this.stopFrames();
    };
  };

  // Changing the document.

  /** Applies the fields at once and saves them: now, or 400 ms after the last of a run of changes. */
  change = (fields: PrompterChanges, atOnce: boolean): void => {
    if (!this.state.doc) return;
    this.set({ doc: { ...this.state.doc, ...fields } });
    this.pending = { ...this.pending, ...fields };
    this.cancelTimer();
    if (atOnce) this.flush();
    else this.saveTimer = setTimeout(this.flush, SAVE_DELAY_MS);
  };

  editScript = (script: string): void => this.change({ script }, false);
  setAutoplay = (autoplay: boolean): void => this.change({ autoplay }, true);

  /** Sends what changed since the last save, if anything. */
  flush = (): void => {
    this.cancelTimer();
    const changes = this.pending;
    this.pending = {};
    if (Object.keys(changes).length === 0) return;
    savePrompter(changes).catch(logFailure("save_prompter"));
  };

  // Actions.

  speedBy = (d: number): void => {
    if (this.state.doc) this.change({ speed: clampSpeed(this.state.doc.speed + d) }, true);
  };

  sizeBy = (d: number): void => {
    if (this.state.doc) this.change({ size: clampSize(this.state.doc.size + d) }, true);
  };

  /** Two lines down (+1) or up (−1), smoothly. */
  step = (d: number): void => {
    if (!this.state.doc || this.state.mode !== "read") return;
    this.scroller?.scrollBy?.({ top: d * stepPixels(this.state.doc.size), behavior: "smooth" });
  };

  backToTop = (): void => {
    this.scroller?.scrollTo?.({ top: 0, behavior: "smooth" });
  };

  toggle = (via: PlayVia): void => {
    const doc = this.state.doc;
    if (!doc || isBlank(doc.script)) return;
    const playing = !this.state.playing;
    this.set({ mode: "read", playing });
    if (via !== "recording") trackEvent("app_prompter_play", { on: playing, via });
  };

  /** The "Script" half of the switch: edit, and stop. */
  showScript = (): void => this.set({ mode: "edit", playing: false });
  /** The "Read" half: save what is pending first. */
  showRead = (): void => {
    this.flush();
    this.set({ mode: "read" });
  };

  /** A "prompter-key" event from the backend's global shortcuts. */
  key = (key: PrompterKey): void => {
    switch (key) {
      case "toggle":
        return this.toggle("key");
      case "back":
        return this.step(-1);
      case "forward":
        return this.step(1);
      case "slower":
        return this.speedBy(-1);
      case "faster":
        return this.speedBy(1);
    }
  };

  /** A key pressed in the window; true when it was the view's (its default action is then prevented). */
  keyDown = (e: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey">): boolean => {
    if (this.state.mode !== "read" || e.metaKey || e.ctrlKey || e.altKey) return false;
    switch (e.key) {
      case " ":
        this.toggle("key");
        return true;
      case "ArrowUp":
        this.step(-1);
        return true;
      case "ArrowDown":
        this.step(1);
        return true;
      case "ArrowLeft":
        this.speedBy(-1);
        return true;
      case "ArrowRight":
        this.speedBy(1);
        return true;
    }
    return false;
  };

  /** Playing follows the recording: starts with it (autoplay), pauses and resumes with it, stops at its end. */
  followRecording = (snap: StateView): void => {
    const now: RecordingSeen = { active: snap.recording.active, paused: snap.recording.paused };
    const before = this.lastRecording;
    this.lastRecording = now;
    if (!before) return;
    if (!before.active && now.active) {
      if (this.state.doc?.autoplay && !this.state.playing) this.toggle("recording");
    } else if (before.active && !now.active) {
      this.setPlaying(false);
    } else if (now.active && !before.paused && now.paused) {
      this.playingBeforePause = this.state.playing;
      this.setPlaying(false);
    } else if (now.active && before.paused && !now.paused) {
      if (this.playingBeforePause && !this.state.playing) this.toggle("recording");
    }
  };

  // Scrolling.

  /** The reading area appeared (or went: null). */
  attachScroller = (scroller: Scroller | null): void => {
    if (scroller === this.scroller) return;
    this.scroller = scroller;
    this.restartFrames();
  };

  private setPlaying(playing: boolean): void {
    if (this.state.playing !== playing) this.set({ playing });
  }

  private restartFrames(): void {
    this.stopFrames();
    if (!this.state.playing || this.state.mode !== "read" || !this.scroller) return;
    this.carried = 0;
    this.lastFrameAt = this.frames.now();
    this.frame = this.frames.request(this.onFrame);
  }

  private stopFrames(): void {
    if (this.frame != null) this.frames.cancel(this.frame);
    this.frame = null;
  }

  private onFrame = (now: number): void => {
    this.frame = null;
    const el = this.scroller;
    const doc = this.state.doc;
    if (!el || !doc || !this.state.playing || this.state.mode !== "read") return;
    const dt = Math.min(MAX_FRAME_STEP_S, Math.max(0, (now - this.lastFrameAt) / 1000));
    this.lastFrameAt = now;
    this.carried += scrollRate(doc.speed, doc.size) * dt;
    // A hair of slack so that sums such as 0.736 × 625 count as the 460 they stand for.
    const whole = Math.floor(this.carried + 1e-9);
    if (whole > 0) {
      el.scrollTop += whole;
      this.carried -= whole;
    }
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) {
      this.set({ playing: false }); // the end of the script
      return;
    }
    this.frame = this.frames.request(this.onFrame);
  };

  private cancelTimer(): void {
    if (this.saveTimer != null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  /** Scrolling starts afresh whenever playing or the mode changes. */
  protected override set(patch: Partial<PrompterState>): void {
    const before = this.state;
    super.set(patch);
    if (before.playing !== this.state.playing || before.mode !== this.state.mode) this.restartFrames();
  }
}
