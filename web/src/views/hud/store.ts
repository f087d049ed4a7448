// The notice card under the tray icon: the latest notice from the backend and, while a notice
// follows an upload, that upload's stage from the snapshots. The backend shows and hides the window;
// the view keeps its last notice for the next showing.
import {
  getHud,
  getState,
  hideHud,
  onHud,
  onState,
  openItem,
  type HudMessage,
  type StateView,
  type Unsubscribe,
  type UploadStage,
} from "../../bridge";
import { ViewStore } from "../../shell/store";

export interface HudState {
  message: HudMessage | null;
  /** The tracked upload's stage, or null (no tracked item, or the item has no stage). */
  stage: UploadStage | null;
  /**
   * Whether the card plays its entrance: a notice that comes while the card is on the screen does. One
   * that comes while the window is hidden is drawn whole: the backend shows the window once its page
   * has drawn the card (a card still transparent at the start of its entrance is nothing to show).
   */
  entering: boolean;
}

/** Whether the page is on the screen (the shell hides a hidden window's page). */
function pageShown(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

/** The item a notice follows: its capture while it shows a progress bar, else none. */
export function trackedItem(message: HudMessage | null): string | null {
  return message?.progress && message.item_id != null ? message.item_id : null;
}

/** The progress bar's fill, whole percent: only an upload under way has any. */
export function percentFor(stage: UploadStage | null): number {
  if (stage?.stage !== "uploading") return 0;
  return Math.round((stage.sent / Math.max(1, stage.total)) * 100);
}

const logFailure = (what: string) => (err: unknown) => console.error(`${what} failed:`, err);

export class HudStore extends ViewStore<HudState> {
  private tracked: string | null = null;
  private stopState: Unsubscribe | null = null;
  private running = false;

  constructor() {
    super({ message: null, stage: null, entering: false });
  }

  /** Reads the current notice and listens for new ones; the returned function stops listening. */
  start = (): (() => void) => {
    this.running = true;
    let stopHud: Unsubscribe | null = null;
    let stopped = false;
    onHud(this.show).then(
      (un) => (stopped ? un() : (stopHud = un)),
      logFailure("listening for notices"),
    );
    getHud().then((msg) => {
      if (msg != null && !stopped) this.show(msg);
    }, logFailure("get_hud"));
    return () => {
      stopped = true;
      this.running = false;
      stopHud?.();
      this.track(null);
    };
  };

  /** A new notice replaces the old one. */
  show = (message: HudMessage): void => {
    this.set({ message, entering: pageShown() });
    this.track(trackedItem(message));
  };

  /** A click on the card: open the notice's capture when it names one, then hide in every case. */
  click = (): void => {
    const id = this.state.message?.item_id;
    if (id != null) openItem(id).catch(logFailure("open_item"));
    hideHud().catch(logFailure("hide_hud"));
  };

  private track(item: string | null): void {
    if (item === this.tracked) return;
    this.tracked = item;
    this.stopState?.();
    this.stopState = null;
    this.setStage(null);
    if (item == null || !this.running) return;
    const stillTracked = () => this.running && this.tracked === item;
    const fromSnapshot = (snap: StateView | null) => {
      if (stillTracked()) this.setStage(snap?.upload_status?.[item] ?? null);
    };
    onState(fromSnapshot).then((un) => {
      if (stillTracked() && this.stopState == null) this.stopState = un;
      else un();
    }, logFailure("listening for state"));
    getState().then(fromSnapshot, logFailure("get_state"));
  }

  private setStage(stage: UploadStage | null): void {
    const wasFailed = this.state.stage?.stage === "failed";
    this.set({ stage });
    // A failed upload takes the notice off the screen at once (once per failure).
    if (stage?.stage === "failed" && !wasFailed && this.tracked != null) {
      hideHud().catch(logFailure("hide_hud"));
    }
  }
}
