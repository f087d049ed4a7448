// The "prefs" window: four tabs of settings, shortcut recording, the account, the update check.
// Every control writes through the store at once; there is no Save button.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { Settings, StateView } from "../../bridge";
import { routeParams } from "../../shell/params";
import { binWord, menuBarWord, platform, shortcutLabel } from "../../shell/platform";
import type { ViewProps } from "../../shell/view";
import { acceleratorFromKey, avatarLetter, keepDaysFromText, planName, storagePercent, storageText, TABS, type Tab } from "./model";
import { PrefsStore, type FolderKey, type PrefsState } from "./store";
import "../../styles/buttons.css";
import "./prefs.css";

const TAB_NAMES: Record<Tab, string> = { general: "General", behavior: "Behavior", shortcuts: "Shortcuts", account: "Account" };

export function PrefRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="prow">
      <div className="prow-label">{label}</div>
      <div className="prow-controls">{children}</div>
    </div>
  );
}

export function CheckRow({
  label,
  hint,
  checked,
  disabled = false,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className={`crow${disabled ? " off" : ""}`}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span className="crow-text">
        <span>{label}</span>
        {hint ? <span className="hint">{hint}</span> : null}
      </span>
    </label>
  );
}

const DEFAULT_FOLDERS: Record<FolderKey, string> =
  platform === "mac"
    ? { movies_dir: "~/Movies/Klavora", pictures_dir: "~/Pictures/Klavora" }
    : platform === "linux"
      ? { movies_dir: "~/Videos/Klavora", pictures_dir: "~/Pictures/Klavora" }
      : { movies_dir: "Videos\\Klavora", pictures_dir: "Pictures\\Klavora" };

export function FolderPicker({
  label,
  value,
  fallback,
  onChoose,
  onReset,
}: {
  label: string;
  value: string | null;
  fallback: string;
  onChoose: () => void;
  onReset: () => void;
}) {
  const text = value ?? fallback;
  return (
    <div className="folder">
      <span className="folder-label">{label}</span>
      <span className="folder-path" title={text}>
        {text}
      </span>
      <button type="button" className="wbtn ghost small" onClick={onChoose}>
        Choose…
      </button>
      {value != null ? (
        <button type="button" className="wlink" onClick={onReset}>
          Reset
        </button>
      ) : null}
    </div>
  );
}

export function ShortcutRecorder({
  name,
  value,
  refused,
  onChange,
}: {
  name: string;
  value: string;
  refused: boolean;
  onChange: (accelerator: string) => void;
}) {
  const [recording, setRecording] = useState(false);
  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape" || e.code === "Escape") {
        setRecording(false);
        return;
      }
      const accel = acceleratorFromKey(e);
      if (accel == null) return;
      setRecording(false);
      onChange(accel);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, onChange]);
  const empty = value.trim() === "";
  return (
    <div className="recorder" data-shortcut={name}>
      <button
        type="button"
        className={`keybtn${recording ? " recording" : ""}${refused && !recording ? " refused" : ""}`}
        title={refused ? "Another app already owns this combination" : "Click, then press the new shortcut"}
        onClick={() => setRecording((r) => !r)}
      >
        {recording ? "Press keys…" : shortcutLabel(value)}
      </button>
      {!empty && !recording ? (
        <button
          type="button"
          className="keyclear"
          title="Remove this shortcut"
          aria-label="Remove this shortcut"
          onClick={() => onChange("")}
        >
          ✕
        </button>
      ) : null}
      {refused && !recording ? <span className="keynote">in use by another app</span> : null}
    </div>
  );
}

/** How long typing may rest before the keep-days field takes what it shows. */
const KEEP_DAYS_PAUSE_MS = 1200;

/**
 * The keep-days number field. It shows what is typed but commits a number only when editing ends:
 * Enter, leaving the field, or a pause in typing. A smaller number makes the backend move shared
 * copies to the Trash at once, so the digits on the way (the 1 of 14) must never reach it.
 */
function KeepDays({ days, onDays }: { days: number; onDays: (n: number) => void }) {
  const [text, setText] = useState(String(days));
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ days, onDays });
  latest.current = { days, onDays };

  const commit = useCallback((): number | null => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const typed = pending.current;
    pending.current = null;
    if (typed == null) return null;
    const n = keepDaysFromText(typed);
    if (n != null && n !== latest.current.days) latest.current.onDays(n);
    return n;
  }, []);

  useEffect(() => {
    if (pending.current == null) setText(String(days));
  }, [days]);
  // Closing the window ends the editing too.
  useEffect(() => () => void commit(), [commit]);

  const finish = () => {
    const n = commit();
    setText(String(n ?? latest.current.days));
  };
  return (
    <input
      type="number"
      className="field num"
      min={0}
      max={3650}
      value={text}
      aria-label="Keep for days"
      onChange={(e) => {
        const t = e.currentTarget.value;
        setText(t);
        pending.current = t;
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => void commit(), KEEP_DAYS_PAUSE_MS);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish();
      }}
      onBlur={finish}
    />
  );
}

type Write = (patch: Partial<Settings>) => void;

function GeneralTab({ s, store, state }: { s: Settings; store: PrefsStore; state: PrefsState }) {
  const write: Write = store.write;
  const cleaning = s.keep_local_days != null;
  return (
    <>
      <PrefRow label="Save to">
        <FolderPicker
          label="Recordings"
          value={s.movies_dir}
          fallback={DEFAULT_FOLDERS.movies_dir}
          onChoose={() => store.chooseFolder("movies_dir")}
          onReset={() => write({ movies_dir: null })}
        />
        <FolderPicker
          label="Screenshots"
          value={s.pictures_dir}
          fallback={DEFAULT_FOLDERS.pictures_dir}
          onChoose={() => store.chooseFolder("pictures_dir")}
          onReset={() => write({ pictures_dir: null })}
        />
      </PrefRow>
      <PrefRow label="Local copies">
        <CheckRow
          label="Clean up local copies after they upload"
          hint={`Off keeps every file forever. On moves a file to ${binWord} once its capture has a link and the days below have passed.`}
          checked={cleaning}
          onChange={(on) => write({ keep_local_days: on ? 7 : null })}
        />
        {cleaning ? (
          <div className="inline">
            <label className="inline-field">
              Keep for <KeepDays days={s.keep_local_days ?? 0} onDays={(n) => write({ keep_local_days: n })} /> days
            </label>
            <span className="hint">0 clears the file as soon as the link exists.</span>
          </div>
        ) : null}
      </PrefRow>
      <PrefRow label="Startup">
        <CheckRow label="Launch Klavora at login" checked={s.launch_at_login} onChange={(on) => write({ launch_at_login: on })} />
        <CheckRow
          label="Install updates automatically"
          hint="Klavora updates and restarts itself while you're away from the computer."
          checked={s.auto_update}
          onChange={(on) => write({ auto_update: on })}
        />
        <div className="inline">
          {state.update ? (
            <button type="button" className="wbtn primary small" disabled={state.busy} onClick={store.install}>
              Install {state.update.version} and restart
            </button>
          ) : (
            <button type="button" className="wbtn ghost small" id="check-updates" disabled={state.busy} onClick={store.checkUpdates}>
              {state.busy ? "Checking…" : "Check for updates"}
            </button>
          )}
        </div>
        <span className="hint">Klavora looks for a new version at launch and once a day.</span>
      </PrefRow>
      <PrefRow label="Permissions">
        <div>
          <button type="button" className="wbtn ghost small" onClick={store.openOnboarding}>
            Permissions…
          </button>
        </div>
        <span className="hint">
          {platform === "mac"
            ? "Screen Recording, microphone, and camera, with what each one is for."
            : platform === "linux"
              ? `Where Klavora lives (the ${menuBarWord}, or its shortcuts), and what your desktop session lets it use.`
              : "Where Klavora lives, and whether Windows lets it use the microphone and camera."}
        </span>
      </PrefRow>
      <PrefRow label="Usage data">
        <CheckRow
          label="Share usage data with Klavora"
          hint="Which features you use, to help decide what we build next."
          checked={s.share_usage}
          onChange={(on) => write({ share_usage: on })}
        />
      </PrefRow>
    </>
  );
}

function BehaviorTab({ s, write }: { s: Settings; write: Write }) {
  return (
    <>
      <PrefRow label="Capture">
        <CheckRow
          label="Smaller screenshots on high-resolution displays"
          hint="Half the width and height and a quarter of the bytes, which is fine unless someone will zoom in."
          checked={s.screenshot_points}
          onChange={(on) => write({ screenshot_points: on })}
        />
        <CheckRow
          label="Open the editor after every screenshot"
          hint="Crop, boxes, arrows, text, and blur, before the link goes out."
          checked={s.annotate_after_shot}
          onChange={(on) => write({ annotate_after_shot: on })}
        />
        <CheckRow
          label="Play sounds"
          hint="A click on a screenshot, a pop when a link is ready."
          checked={s.sounds}
          onChange={(on) => write({ sounds: on })}
        />
      </PrefRow>
      <PrefRow label="Recording">
        <CheckRow label="Show the 3-2-1 countdown" checked={s.show_countdown} onChange={(on) => write({ show_countdown: on })} />
        <div className="inline">
          <label className="inline-field">
            Frame rate
            <select className="field" value={s.fps === 60 ? "60" : "30"} onChange={(e) => write({ fps: Number(e.currentTarget.value) })}>
              <option value="30">30 fps</option>
              <option value="60">60 fps</option>
            </select>
          </label>
          <label className="inline-field">
            Quality
            <select
              className="field"
              value={s.quality === "native" ? "native" : "1080p"}
              onChange={(e) => write({ quality: e.currentTarget.value })}
            >
              <option value="1080p">1080p class</option>
              <option value="native">Native pixels</option>
            </select>
          </label>
        </div>
        <span className="hint">Native records every pixel of a high-resolution display; files are about four times larger.</span>
      </PrefRow>
      <PrefRow label="After a capture">
        <CheckRow
          label="Upload it and copy the link"
          hint="Off leaves captures on this computer and copies the file path instead."
          checked={s.auto_upload}
          onChange={(on) => write({ auto_upload: on })}
        />
        <CheckRow
          label="Open the share page when the upload lands"
          checked={s.open_after_upload}
          disabled={!s.auto_upload}
          onChange={(on) => write({ open_after_upload: on })}
        />
        <CheckRow
          label="Show upload progress"
          hint={`A small progress bar by the ${menuBarWord} icon while it uploads.`}
          checked={s.upload_progress}
          disabled={!s.auto_upload}
          onChange={(on) => write({ upload_progress: on })}
        />
      </PrefRow>
      <PrefRow label="Views">
        <CheckRow
          label="Tell me when someone watches"
          hint="A notification when a viewer reaches 10 percent of a recording. Once per viewer."
          checked={s.notify_views}
          onChange={(on) => write({ notify_views: on })}
        />
      </PrefRow>
    </>
  );
}

function ShortcutsTab({ s, write, refused }: { s: Settings; write: Write; refused: string[] }) {
  const rows: Array<[string, "record" | "screenshot" | "pause", "shortcut_record" | "shortcut_screenshot" | "shortcut_pause"]> = [
    ["Start or stop recording", "record", "shortcut_record"],
    ["Screenshot", "screenshot", "shortcut_screenshot"],
    ["Pause or resume", "pause", "shortcut_pause"],
  ];
  return (
    <>
      <p className="lead">Click a shortcut and press the new keys. A shortcut needs at least one modifier; Escape cancels.</p>
      {rows.map(([label, name, key]) => (
        <PrefRow key={key} label={label}>
          <ShortcutRecorder name={name} value={s[key]} refused={refused.includes(name)} onChange={(v) => write({ [key]: v })} />
        </PrefRow>
      ))}
      <p className="hint below">The recording shortcut also cancels a running countdown.</p>
    </>
  );
}

function AccountTab({ snap, store, state }: { snap: StateView; store: PrefsStore; state: PrefsState }) {
  const account = snap.account;
  if (!account) {
    return (
      <div className="ident" data-account="none">
        <div className="ident-text">
          <b>{snap.signing_in ? "Signing in…" : "Not signed in"}</b>
          <span>
            {snap.signing_in
              ? "Finish in your browser; this updates on its own."
              : "Captures stay on this computer until you create a free account."}
          </span>
        </div>
        <button type="button" className="wbtn primary small" id="sign-in" disabled={snap.signing_in} onClick={store.signIn}>
          Sign in
        </button>
      </div>
    );
  }
  const usage = state.usage;
  const plan = planName(typeof usage === "object" ? usage.plan : account.plan);
  const hasName = account.name != null && account.name.trim() !== "";
  return (
    <>
      <div className="ident" data-account={account.email}>
        <span className="avatar">{avatarLetter(account.name, account.email)}</span>
        <div className="ident-text">
          <b>{hasName ? account.name : account.email}</b>
          {hasName ? <span>{account.email}</span> : null}
        </div>
        {snap.needs_signin ? (
          <button type="button" className="wbtn primary small" disabled={snap.signing_in} onClick={store.signIn}>
            Sign in again
          </button>
        ) : (
          <button type="button" className="wbtn ghost small" id="sign-out" onClick={store.signOut}>
            Sign out
          </button>
        )}
      </div>
      {snap.needs_signin ? <p className="hint warn">Your session ended, so uploads are paused until you sign in again.</p> : null}
      <PrefRow label="Plan">
        <div className="inline">
          {plan.pro ? (
            <span className="protag">Pro</span>
          ) : (
            <>
              <span className="planname">{plan.text}</span>
              <button type="button" className="wbtn primary small" onClick={() => store.openSite("/app/upgrade")}>
                Upgrade to Pro
              </button>
            </>
          )}
        </div>
      </PrefRow>
      <PrefRow label="Storage">
        {usage === "loading" ? (
          <span className="hint">Looking…</span>
        ) : usage === "unavailable" ? (
          <span className="hint">Not available right now.</span>
        ) : (
          <>
            <div
              className="bar"
              role="progressbar"
              aria-valuenow={usage.capBytes > 0 ? Math.round((usage.bytes / usage.capBytes) * 100) : 0}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <div className="fill" style={{ width: `${storagePercent(usage)}%` }} />
            </div>
            <span className="storage">{storageText(usage)}</span>
          </>
        )}
      </PrefRow>
      <PrefRow label="On the Web">
        <div className="inline links">
          <button type="button" className="wlink" onClick={() => store.openSite("/app")}>
            Dashboard
          </button>
          <button type="button" className="wlink" onClick={() => store.openSite("/app/quibs")}>
            Quibs
          </button>
          <button type="button" className="wlink" onClick={() => store.openSite("/app/settings")}>
            Account settings
          </button>
        </div>
      </PrefRow>
      <PrefRow label="Uploads">
        <div className="inline">
          <button type="button" className="wbtn ghost small" disabled={snap.sync != null} onClick={store.syncNow}>
            Sync now
          </button>
          <button type="button" className="wbtn ghost small" onClick={store.refreshBrands}>
            Refresh Quibs
          </button>
        </div>
        <span className="hint">Sync now queues every capture that has no link yet; failures retry on their own.</span>
      </PrefRow>
    </>
  );
}

export function PreferencesFace({ state, store }: { state: PrefsState; store: PrefsStore }) {
  const snap = state.snapshot;
  if (!snap?.settings) return <div className="prefs" data-route="prefs" />;
  const s = snap.settings;
  return (
    <div className="prefs" data-route="prefs" data-tab={state.tab}>
      <nav className="tabs" role="tablist">
        {TABS.map((tab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            data-tab={tab}
            aria-selected={tab === state.tab}
            className={tab === state.tab ? "tab on" : "tab"}
            onClick={() => store.pressTab(tab)}
          >
            {TAB_NAMES[tab]}
          </button>
        ))}
      </nav>
      <div className="pane">
        {state.tab === "general" ? <GeneralTab s={s} store={store} state={state} /> : null}
        {state.tab === "behavior" ? <BehaviorTab s={s} write={store.write} /> : null}
        {state.tab === "shortcuts" ? <ShortcutsTab s={s} write={store.write} refused={state.refused} /> : null}
        {state.tab === "account" ? <AccountTab snap={snap} store={store} state={state} /> : null}
      </div>
      {state.note ? (
        <div className="note" role="status">
          {state.note}
        </div>
      ) : null}
    </div>
  );
}

export function PreferencesView(_props: ViewProps) {
  const [store] = useState(() => new PrefsStore(routeParams().get("tab")));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.start(), [store]);
  return <PreferencesFace state={state} store={store} />;
}
