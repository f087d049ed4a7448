// The popover's state and everything its controls do, apart from drawing. The view subscribes to
// the store and redraws from its immutable state; every command goes through the bridge.
import {
  accountUsage,
  beginScreenshot,
  getState,
  hasShellBridge,
  onHeartbeat,
  onState,
  openCaptureFolder,
  openPreferences,
  openScreenRecordingSettings,
  openSite,
  quitApp,
  refreshBrands,
  relaunch,
  renameItem,
  requestPermission,
  setRecordBrand,
  startRecording,
  stopRecording,
  trackEvent,
  type StateView,
  type Unsubscribe,
} from "../../bridge";
import { checkForUpdate, installUpdate, pageNamesUpdate, type UpdateInfo, updateFailureText } from "../../bridge/updates";
import { SHELL_COMMANDS } from "../../shell/api";
import { failureText } from "../../shell/failure";
import { PageClock } from "../../shell/clock";
import { shareUnchanged } from "../../shell/share";
import { ViewStore } from "../../shell/store";
import { stripExtension } from "../../shell/format";
import { PROMO_KEY, promoHiddenAt } from "./listModel";
import type { ListFilter } from "./model";
import { FIRST_UPDATE_CHECK_MS, startUpdateChecks } from "./updateChecks";

export const TOAST_MS = 2600;
export const CLOCK_MS = 1000;
export const PERMISSION_POLL_MS = 2000;

export interface ItemMenu {
  id: string;
  x: number;
  top: number;
  bottom: number;
  move: boolean;
}

export interface PopoverState {
  snapshot: StateView | null;
  /** When the snapshot was last replaced by the "state" event or the first get_state (Unix ms). */
  snapshotAt: number;
  toast: string | null;
  busy: boolean;
  asked: boolean;
  grantedHere: boolean;
  filter: ListFilter;
  itemMenu: ItemMenu | null;
  rename: { id: string; value: string } | null;
  brandPickerOpen: boolean;
  brandsPanelOpen: boolean;
  refreshingBrands: boolean;
  /** The update row: a newer version found by the automatic checks. */
  update: UpdateInfo | null;
  /** The update row's install is running. */
  installing: boolean;
  version: string | null;
  promoHidden: boolean;
}

/** How the popover starts; the browser preview can open the brands panel at once. */
export interface PopoverOptions {
  now?: () => number;
  brandsPanelOpen?: boolean;
}

function readStored(key: string): string | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    if (typeof localStorage !== "undefined") localStorage.setItem(key, value);
  } catch {
    // Storage may be off; the promo then comes back at the next launch.
  }
}

export class PopoverStore extends ViewStore<PopoverState> {
  private readonly toastTimers = new Set<ReturnType<typeof setTimeout>>();
  private readonly now: () => number;
  /** The labels' clock ("now"): ticks every second, only while the popover is shown. */
  readonly clock: PageClock;
  private stopClock: (() => void) | null = null;
  private poll: ReturnType<typeof setInterval> | null = null;
  private stopState: Unsubscribe | null = null;
  private stopUpdateChecks: (() => void) | null = null;
  /** One number per start, so answers that arrive after a stop are dropped. */
  private run = 0;
  private running = false;

  constructor(options: PopoverOptions = {}) {
    const now = options.now ?? Date.now;
    const t = now();
    super({
      snapshot: null,
      snapshotAt: t,
      toast: null,
      busy: false,
      asked: false,
      grantedHere: false,
      filter: "all",
      itemMenu: null,
      rename: null,
      brandPickerOpen: false,
      brandsPanelOpen: options.brandsPanelOpen ?? false,
      refreshingBrands: false,
      update: null,
      installing: false,
      version: null,
      promoHidden: false,
    });
    this.now = now;
    this.clock = new PageClock(now, CLOCK_MS);
  }

  /** Starts the popover's work; the returned function stops it (timers, subscriptions). */
  start = (): (() => void) => {
    const run = ++this.run;
    this.running = true;
    const live = () => this.running && run === this.run;

    if (hasShellBridge) {
      window.__KLAVORA__
        ?.invoke(SHELL_COMMANDS.appVersion)
        .then((v) => {
          if (live() && typeof v === "string") this.set({ version: v });
        })
        .catch(() => {});
    }

    this.stopUpdateChecks = startUpdateChecks({
      check: () => checkForUpdate(false),
      found: (update) => {
        // A check that finds what the row shows already changes nothing (and draws nothing).
        if (live() && update?.version !== this.state.update?.version) this.set({ update });
      },
      onHeartbeat,
      now: this.now,
      firstDelayMs: !hasShellBridge && pageNamesUpdate() ? 0 : FIRST_UPDATE_CHECK_MS,
    });

    getState()
      .then((s) => {
        if (live()) this.takeSnapshot(s, "stamp");
      })
      .catch((err: unknown) => console.warn("get_state failed:", err));
    onState((s) => {
      if (live()) this.takeSnapshot(s, "stamp");
    })
      .then((stop) => {
        if (live()) this.stopState = stop;
        else stop();
      })
      .catch((err: unknown) => console.warn("listening to state failed:", err));
    this.stopClock = this.clock.start();

    this.refreshBrandList();
    accountUsage().catch(() => {});
    this.set({ promoHidden: promoHiddenAt(readStored(PROMO_KEY), this.now()) });

    return () => {
      if (run !== this.run) return;
      this.running = false;
      this.stopClock?.();
      this.stopClock = null;
      if (this.poll != null) clearInterval(this.poll);
      this.poll = null;
      for (const t of this.toastTimers) clearTimeout(t);
      this.toastTimers.clear();
      this.stopState?.();
      this.stopState = null;
      this.stopUpdateChecks?.();
      this.stopUpdateChecks = null;
    };
  };

  /** Replaces the snapshot; "stamp" also resets the snapshot time (the event and the first get_state). */
  private takeSnapshot(s: StateView, time: "stamp" | "keep"): void {
    // What did not change keeps its identity, so rows whose capture is unchanged are not redrawn.
    const snapshot = shareUnchanged(this.state.snapshot, s);
    // A state equal to the one shown (a refresh that found nothing new) draws nothing. Only a running
    // recording's clock reads the snapshot's time, and its snapshots always differ.
    const running = snapshot.recording.active && !snapshot.recording.paused;
    if (snapshot === this.state.snapshot && !running) {
      this.updatePolling();
      return;
    }
    if (time === "stamp") {
      this.set({ snapshot, snapshotAt: this.now() });
      this.clock.sync();
    } else if (snapshot !== this.state.snapshot) {
      this.set({ snapshot });
    }
    this.updatePolling();
  }

  /** Polls get_state while the screen permission is missing, until it reads "granted". */
  private updatePolling(): void {
    const missing = this.state.snapshot != null && this.state.snapshot.permission !== "granted";
    if (missing && this.poll == null && this.running) {
      const run = this.run;
      this.poll = setInterval(() => {
        getState()
          .then((s) => {
            if (!this.running || run !== this.run) return;
            if (s.permission === "granted") this.set({ grantedHere: true });
            this.takeSnapshot(s, "keep");
          })
          .catch((err: unknown) => console.warn("get_state failed:", err));
      }, PERMISSION_POLL_MS);
    } else if (!missing && this.poll != null) {
      clearInterval(this.poll);
      this.poll = null;
    }
  }

  /** Shows a toast now and clears the toast line 2.6 s later (earlier timers keep running). */
  showToast = (text: string): void => {
    this.set({ toast: text });
    const timer = setTimeout(() => {
      this.toastTimers.delete(timer);
      this.set({ toast: null });
    }, TOAST_MS);
    this.toastTimers.add(timer);
  };

  /** Runs a command; on success the follow-up gets its answer, a failure becomes the toast. */
  runAction = async <T>(action: () => Promise<T>, then?: (answer: T) => void): Promise<void> => {
    let answer: T;
    try {
      answer = await action();
    } catch (err) {
      this.showToast(failureText(err));
      return;
    }
    then?.(answer);
  };

  /** The big button: stop a running recording (and say where it went), else start one. */
  pressRecord = async (): Promise<void> => {
    const snapshot = this.state.snapshot;
    if (!snapshot || this.state.busy) return;
    this.set({ busy: true });
    if (snapshot.recording.active) {
      await this.runAction(stopRecording, (item) =>
        this.showToast(`Saved ${stripExtension(item?.file_name ?? "")} · path copied`),
      );
    } else {
      await this.runAction(startRecording);
    }
    this.set({ busy: false });
  };

  screenshot = (): Promise<void> => this.runAction(beginScreenshot);

  /** "Restart to update": install the newest version and restart; a failure frees the row again. */
  pressUpdate = async (): Promise<void> => {
    if (!this.state.update || this.state.installing) return;
    this.set({ installing: true });
    try {
      await installUpdate();
    } catch (err) {
      this.set({ installing: false });
      this.showToast(updateFailureText(err));
    }
  };

  toggleBrandPicker = (): void => {
    const open = !this.state.brandPickerOpen;
    this.set({ brandPickerOpen: open });
    if (open) {
      trackEvent("app_quib_menu_opened", { quibs: this.state.snapshot?.brands.length ?? 0 });
      this.refreshBrandList();
    }
  };

  chooseBrand = (id: string): Promise<void> => {
    this.set({ brandPickerOpen: false });
    return this.runAction(() => setRecordBrand(id));
  };

  manageBrands = (): void => {
    this.set({ brandPickerOpen: false, brandsPanelOpen: true });
    trackEvent("app_quibs_panel_opened");
  };

  closeBrandsPanel = (): void => this.set({ brandsPanelOpen: false });

  /** Refreshes the brands (the new list arrives with the state); failures are ignored. */
  refreshBrandList = (): void => {
    this.set({ refreshingBrands: true });
    refreshBrands()
      .catch(() => {})
      .finally(() => this.set({ refreshingBrands: false }));
  };

  manageBrandsOnWeb = (): Promise<void> => this.runAction(() => openSite("/app/quibs"));

  allowScreenRecording = (): Promise<void> => {
    this.set({ asked: true });
    return this.runAction(requestPermission, (answer) => {
      if (answer === "granted") this.set({ grantedHere: true });
    });
  };

  openPermissionSettings = (): void => {
    openScreenRecordingSettings().catch((err: unknown) => console.warn("open_screen_recording_settings failed:", err));
  };

  relaunchApp = (): Promise<void> => this.runAction(relaunch);

  openSettings = (tab: "general" | "account"): void => {
    openPreferences(tab).catch((err: unknown) => console.warn("open_preferences failed:", err));
  };

  openFolder = (): void => {
    openCaptureFolder().catch((err: unknown) => console.warn("open_capture_folder failed:", err));
  };

  quit = (): void => {
    quitApp().catch((err: unknown) => console.warn("quit_app failed:", err));
  };

  setFilter = (filter: ListFilter): void => {
    this.set({ filter });
    trackEvent("app_filter_set", { filter });
  };

  /** "More" on a row: opens its menu at the button, or closes it when it is this row's menu already. */
  toggleItemMenu = (id: string, anchor: { right: number; top: number; bottom: number }): void => {
    if (this.state.itemMenu?.id === id) {
      this.set({ itemMenu: null });
      return;
    }
    this.set({ itemMenu: { id, x: anchor.right, top: anchor.top, bottom: anchor.bottom, move: false }, brandPickerOpen: false });
  };

  toggleMoveList = (): void => {
    const menu = this.state.itemMenu;
    if (menu) this.set({ itemMenu: { ...menu, move: !menu.move } });
  };

  closeItemMenu = (): void => this.set({ itemMenu: null });

  startRename = (id: string, value: string): void => this.set({ itemMenu: null, rename: { id, value } });

  editRename = (value: string): void => {
    const rename = this.state.rename;
    if (rename) this.set({ rename: { ...rename, value } });
  };

  /** Enter or leaving the field: send the name exactly as typed; the backend checks it. */
  commitRename = (): Promise<void> => {
    const rename = this.state.rename;
    if (!rename) return Promise.resolve();
    this.set({ rename: null });
    return this.runAction(() => renameItem(rename.id, rename.value));
  };

  /** "Later" on the promo: hide it and remember when, so it stays away for a week of launches. */
  dismissPromo = (): void => {
    trackEvent("app_promo_dismissed");
    writeStored(PROMO_KEY, String(this.now()));
    this.set({ promoHidden: true });
  };

  /** A mouse-down outside the menus, the window losing focus, or the page hiding. */
  closeMenus = (): void => {
    if (this.state.itemMenu == null && !this.state.brandPickerOpen) return;
    this.set({ itemMenu: null, brandPickerOpen: false });
  };

  /** Escape: close both menus and cancel a rename. */
  escape = (): void => {
    this.set({ itemMenu: null, brandPickerOpen: false, rename: null });
  };
}

export type PopoverActions = Pick<
  PopoverStore,
  | "pressRecord"
  | "screenshot"
  | "pressUpdate"
  | "toggleBrandPicker"
  | "chooseBrand"
  | "manageBrands"
  | "closeBrandsPanel"
  | "refreshBrandList"
  | "manageBrandsOnWeb"
  | "allowScreenRecording"
  | "openPermissionSettings"
  | "relaunchApp"
  | "openSettings"
  | "openFolder"
  | "quit"
  | "setFilter"
  | "runAction"
  | "showToast"
  | "toggleItemMenu"
  | "toggleMoveList"
  | "closeItemMenu"
  | "startRename"
  | "editRename"
  | "commitRename"
  | "dismissPromo"
>;
