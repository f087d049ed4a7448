// The preferences window's state and commands. Every change is sent at once as the whole settings
// record; the view shows the new value straight away, a refusal comes back as the note and the next
// "state" event brings the stored value back.
import {
  accountUsage,
  getState,
  onCheckUpdates,
  onPrefsTab,
  onState,
  openOnboarding,
  openSite,
  pickFolder,
  refreshBrands,
  setSettings,
  shortcutStatus,
  signIn,
  signOut,
  syncNow,
  trackEvent,
  type Settings,
  type StateView,
  type Unsubscribe,
  type Usage,
} from "../../bridge";
import { failureText } from "../../shell/failure";
import { ViewStore } from "../../shell/store";
import { asTab, syncNote, type Tab } from "./model";
import { checkForUpdate, installUpdate, updateFailureText, type UpdateInfo } from "../../bridge/updates";

export type UsageState = "loading" | "unavailable" | Usage;

export interface PrefsState {
  snapshot: StateView | null;
  tab: Tab;
  refused: string[];
  usage: UsageState;
  note: string | null;
  update: UpdateInfo | null;
  busy: boolean;
}

export const NOTE_MS = 2200;
const SHORTCUT_KEYS = ["shortcut_record", "shortcut_screenshot", "shortcut_pause"] as const;

export type FolderKey = "movies_dir" | "pictures_dir";

export class PrefsStore extends ViewStore<PrefsState> {
  private noteTimer: ReturnType<typeof setTimeout> | null = null;
  private usageAsk = 0;

  constructor(tab: unknown) {
    super({
      snapshot: null,
      tab: asTab(tab) ?? "general",
      refused: [],
      usage: "loading",
      note: null,
      update: null,
      busy: false,
    });
  }

  start = (): (() => void) => {
    const stops: Unsubscribe[] = [];
    let stopped = false;
    const keep = (p: Promise<Unsubscribe>, what: string) =>
      p.then(
        (un) => (stopped ? un() : stops.push(un)),
        (err: unknown) => console.error(`listening for ${what} failed:`, err),
      );
    keep(onState(this.takeSnapshot), "state");
    keep(onPrefsTab((name) => this.switchTo(asTab(name))), "prefs-tab");
    keep(onCheckUpdates(() => this.checkUpdates()), "check-updates");
    getState().then(
      (snap) => {
        if (!stopped) this.takeSnapshot(snap);
      },
      (err: unknown) => console.error("get_state failed:", err),
    );
    this.entered(this.state.tab);
    return () => {
      stopped = true;
      for (const un of stops) un();
      if (this.noteTimer) clearTimeout(this.noteTimer);
    };
  };

  private takeSnapshot = (snap: StateView): void => {
    const first = this.state.snapshot == null;
    const before = this.state.snapshot?.account?.email ?? null;
    this.set({ snapshot: snap });
    // The first snapshot is no change: the tab asked for the usage when it was entered.
    if (!first && this.state.tab === "account" && (snap.account?.email ?? null) !== before) this.loadUsage();
  };

  /** A tab button: switches and records which tab was pressed. */
  pressTab = (tab: Tab): void => {
    trackEvent("app_preferences_tab", { tab });
    this.switchTo(tab);
  };

  private switchTo(tab: Tab | null): void {
    if (tab == null) return;
    const changed = tab !== this.state.tab;
    this.set({ tab });
    if (changed) this.entered(tab);
  }

  private entered(tab: Tab): void {
    if (tab === "shortcuts") this.loadRefused();
    if (tab === "account") this.loadUsage();
  }

  private loadRefused(): void {
    shortcutStatus().then(
      (refused) => this.set({ refused: Array.isArray(refused) ? refused : [] }),
      () => this.set({ refused: [] }),
    );
  }

  private loadUsage(): void {
    const ask = ++this.usageAsk;
    this.set({ usage: "loading" });
    accountUsage().then(
      (u) => {
        if (ask === this.usageAsk) this.set({ usage: u ?? "unavailable" });
      },
      () => {
        if (ask === this.usageAsk) this.set({ usage: "unavailable" });
      },
    );
  }

  showNote = (note: string): void => {
    if (this.noteTimer) clearTimeout(this.noteTimer);
    this.set({ note });
    this.noteTimer = setTimeout(() => {
      this.noteTimer = null;
      this.set({ note: null });
    }, NOTE_MS);
  };

  private fail = (err: unknown): void => this.showNote(failureText(err));

  /** Writes changed settings: shown at once, sent whole. */
  write = (patch: Partial<Settings>): void => {
    const snap = this.state.snapshot;
    if (!snap?.settings) return;
    const settings: Settings = { ...snap.settings, ...patch };
    this.set({ snapshot: { ...snap, settings } });
    const shortcutChanged = SHORTCUT_KEYS.some((k) => k in patch);
    setSettings(settings).then(
      () => {
        if (shortcutChanged && this.state.tab === "shortcuts") this.loadRefused();
      },
      (err: unknown) => {
        this.fail(err);
        // The backend kept the old record: show it again now rather than at the next broadcast.
        getState().then(this.takeSnapshot, () => {});
        if (shortcutChanged && this.state.tab === "shortcuts") this.loadRefused();
      },
    );
  };

  chooseFolder = (key: FolderKey): void => {
    const current = this.state.snapshot?.settings?.[key] ?? null;
    pickFolder(current, key).then((path) => {
      if (path != null) this.write({ [key]: path } as Partial<Settings>);
    }, this.fail);
  };

  signIn = (): void => {
    signIn().then(() => this.showNote("Finish signing in in your browser"), this.fail);
  };
  signOut = (): void => {
    signOut().then(() => this.showNote("Signed out"), this.fail);
  };
  syncNow = (): void => {
    syncNow().then((n) => this.showNote(syncNote(n)), this.fail);
  };
  refreshBrands = (): void => {
    refreshBrands().then(() => this.showNote("Quibs refreshed"), this.fail);
  };
  openSite = (path: string): void => {
    openSite(path).catch((err: unknown) => console.warn("open_site failed:", err));
  };
  openOnboarding = (): void => {
    openOnboarding().catch((err: unknown) => console.warn("open_onboarding failed:", err));
  };

  checkUpdates = (): void => {
    if (this.state.busy) return;
    this.set({ busy: true });
    checkForUpdate(true).then(
      (update) => {
        this.set({ update, busy: false });
        this.showNote(update ? `Klavora ${update.version} is available` : "Klavora is up to date");
      },
      (err: unknown) => {
        this.set({ busy: false });
        this.showNote(updateFailureText(err));
      },
    );
  };

  install = (): void => {
    if (this.state.busy) return;
    this.set({ busy: true });
    installUpdate().catch((err: unknown) => {
      this.set({ busy: false });
      this.showNote(updateFailureText(err));
    });
  };
}
