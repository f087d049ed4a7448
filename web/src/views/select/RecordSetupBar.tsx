// The bar under (or over) the area in record mode: the brand, the size with its lock and presets, the
// sound, camera and pointer switches, the teleprompter, Record and cancel; and the note beside it for
// a signed-out user. Drawing only: every press goes to the overlay's store through `actions`.
import { useEffect, type ReactNode } from "react";
import type { DeviceKind, RecordOptionName } from "../../bridge";
import {
  BellOffIcon,
  LockIcon,
  MicIcon,
  PointerIcon,
  ScriptIcon,
  SpeakerIcon,
  VideoCameraIcon,
} from "../../shell/icons";
import { platform as currentPlatform, type PlatformKind } from "../../shell/platform";
import { AspectLock, barPosition, sizeLabel, type Viewport } from "./geometry";
import { SIZE_PRESETS, accountNote, deviceMenuContent, notePosition, pointerTitle, type SizePreset } from "./setup";
import type { SelectState, SetupMenu } from "./store";

export interface SetupActions {
  onRecord?: () => void;
  onCancel?: () => void;
  onPrompter?: () => void;
  onBrand?: (id: string) => void;
  onOption?: (name: RecordOptionName, value: boolean) => void;
  onCamera?: () => void;
  onMenu?: (menu: SetupMenu) => void;
  onCloseMenu?: () => void;
  onDevice?: (kind: DeviceKind, id: string | null) => void;
  onFullScreen?: () => void;
  onPreset?: (preset: SizePreset) => void;
  onAspectLock?: () => void;
  onSignIn?: () => void;
}

export interface RecordSetupBarProps {
  state: SelectState;
  view: Viewport;
  ratio: number;
  actions: SetupActions;
  platform?: PlatformKind;
}

/** The accent shown when the record brand is not in the list. */
const DEFAULT_ACCENT = "#EC008C";

export function RecordSetupBar({ state, view, ratio, actions, platform = currentPlatform }: RecordSetupBarProps) {
  const { snapshot, full, selection } = state;
  const bar = barPosition(selection, view);
  const note = accountNote(snapshot);
  const at = notePosition(bar);
  const brands = snapshot?.brands ?? [];
  const brandId = snapshot?.record_brand_id ?? "";
  const accent = brands.find((b) => b.id === brandId)?.accent ?? DEFAULT_ACCENT;
  const microphone = snapshot?.options?.microphone === true;
  const systemAudio = snapshot?.options?.system_audio === true;
  const trails = snapshot ? snapshot.trails !== false : true;
  const highlight = snapshot?.highlight === true;
  const hideNotifications = snapshot ? snapshot.hide_notifications !== false : true;
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

  return (
    <>
      {note ? (
        <div className="su-note" style={{ left: at.left, top: at.top }} onPointerDown={stop}>
          <span>{note.text}</span>
          <button type="button" onClick={actions.onSignIn}>
            {note.button}
          </button>
        </div>
      ) : null}
      <div className="setup" style={{ left: bar.left, top: bar.top }} onPointerDown={stop}>
        <label className="su-brand" title="Which Quib this recording belongs to">
          <span className="su-dot" style={{ background: accent }} />
          <select value={brandId} aria-label="Brand" onChange={(e) => actions.onBrand?.(e.target.value)}>
            {brands.map((b) => (
              <option key={b.id} value={b.id}>
                {b.name}
              </option>
            ))}
          </select>
        </label>
        <span className="su-sep" />
        <span className="su-dims" title="Recording size in pixels">
          {full || selection == null ? "Full screen" : sizeLabel(selection, ratio)}
        </span>
        <AspectLockButton on={state.aspectLock === AspectLock.On} onClick={actions.onAspectLock} />
        <span className="su-presetwrap">
          <select
            className="su-preset"
            title="Size presets"
            aria-label="Size presets"
            value=""
            onChange={(e) => {
              const v = e.target.value;
              if (v === "full") actions.onFullScreen?.();
              else {
                const preset = SIZE_PRESETS.find((p) => p.label === v);
                if (preset) actions.onPreset?.(preset);
              }
            }}
          >
            <option value="">{full ? "Full screen" : "Custom"}</option>
            <option value="full">Full screen</option>
            {SIZE_PRESETS.map((p) => (
              <option key={p.label} value={p.label}>
                {p.label}
              </option>
            ))}
          </select>
        </span>
        <span className="su-sep" />
        <DeviceToggle
          kind="microphone"
          title="Microphone"
          icon={<MicIcon />}
          on={microphone}
          state={state}
          platform={platform}
          actions={actions}
          onSwitch={() => actions.onOption?.("microphone", !microphone)}
        />
        <button
          type="button"
          className={systemAudio ? "su-tg icon on" : "su-tg icon"}
          title="System audio"
          aria-label="System audio"
          aria-pressed={systemAudio}
          onClick={() => actions.onOption?.("system_audio", !systemAudio)}
        >
          <SpeakerIcon />
        </button>
        <DeviceToggle
          kind="camera"
          title="Camera bubble"
          icon={<VideoCameraIcon />}
          on={state.cameraOn}
          state={state}
          platform={platform}
          actions={actions}
          onSwitch={() => actions.onCamera?.()}
        />
        <button type="button" className="su-tg icon" title="Teleprompter" aria-label="Teleprompter" onClick={actions.onPrompter}>
          <ScriptIcon />
        </button>
        <PointerMenu trails={trails} highlight={highlight} open={state.menu === "pointer"} actions={actions} />
        {platform === "mac" ? (
          <button
            type="button"
            className={hideNotifications ? "su-tg icon on" : "su-tg icon"}
            title={hideNotifications ? "Notifications are hidden from the recording" : "Notifications will show in the recording"}
            aria-label="Hide notifications"
            aria-pressed={hideNotifications}
            onClick={() => actions.onOption?.("hide_notifications", !hideNotifications)}
          >
            <BellOffIcon />
          </button>
        ) : null}
        <span className="su-sep" />
        <button type="button" className="su-rec" title="Start recording (Enter)" disabled={state.busy} onClick={actions.onRecord}>
          ● Record
        </button>
        <button type="button" className="su-x" title="Cancel (Esc)" aria-label="Cancel" onClick={actions.onCancel}>
          ✕
        </button>
      </div>
    </>
  );
}

function AspectLockButton({ on, onClick }: { on: boolean; onClick?: () => void }) {
  return (
    <button
      type="button"
      className={on ? "su-icon on" : "su-icon"}
      title={on ? "Aspect ratio locked" : "Lock aspect ratio"}
      aria-label={on ? "Aspect ratio locked" : "Lock aspect ratio"}
      aria-pressed={on}
      onClick={onClick}
    >
      <LockIcon open={!on} />
    </button>
  );
}

/** While a menu is open, a click anywhere outside its pill closes it (the pill keeps its own clicks). */
function useCloseOnOutsideClick(open: boolean, close?: () => void) {
  useEffect(() => {
    if (!open || !close) return;
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [open, close]);
}

function DeviceToggle({
  kind,
  title,
  icon,
  on,
  state,
  platform,
  actions,
  onSwitch,
}: {
  kind: DeviceKind;
  title: string;
  icon: ReactNode;
  on: boolean;
  state: SelectState;
  platform: PlatformKind;
  actions: SetupActions;
  onSwitch: () => void;
}) {
  const open = state.menu === kind;
  useCloseOnOutsideClick(open, actions.onCloseMenu);
  // Until this opening's answer arrives, the previous answer (or "Looking…").
  const content = deviceMenuContent(state.deviceLists[kind] ?? null, kind, platform);
  return (
    <span className={on ? "su-tgwrap on" : "su-tgwrap"} onClick={(e) => e.stopPropagation()}>
      <button type="button" className="su-tg half icon" title={title} aria-label={title} aria-pressed={on} onClick={onSwitch}>
        {icon}
      </button>
      <button
        type="button"
        className="su-caret"
        title={`Choose which ${kind}`}
        aria-label={`Choose which ${kind}`}
        aria-expanded={open}
        onClick={() => actions.onMenu?.(kind)}
      >
        ▾
      </button>
      {open ? (
        <div className="su-menu" role="menu" data-kind={kind}>
          {typeof content === "string" ? (
            <p className="su-menu-text">{content}</p>
          ) : (
            content.map((entry) => (
              <button
                key={entry.id ?? ""}
                type="button"
                role="menuitemradio"
                aria-checked={entry.on}
                className={entry.on ? "su-menu-item on" : "su-menu-item"}
                onClick={() => actions.onDevice?.(kind, entry.id)}
              >
                {entry.name}
              </button>
            ))
          )}
        </div>
      ) : null}
    </span>
  );
}

function PointerMenu({
  trails,
  highlight,
  open,
  actions,
}: {
  trails: boolean;
  highlight: boolean;
  open: boolean;
  actions: SetupActions;
}) {
  useCloseOnOutsideClick(open, actions.onCloseMenu);
  const toggle = () => actions.onMenu?.("pointer");
  return (
    <span className={trails || highlight ? "su-tgwrap on" : "su-tgwrap"} onClick={(e) => e.stopPropagation()}>
      <button
        type="button"
        className="su-tg half icon"
        title={pointerTitle(trails, highlight)}
        aria-label="Pointer effects"
        aria-expanded={open}
        onClick={toggle}
      >
        <PointerIcon />
      </button>
      <button type="button" className="su-caret" title="Pointer effects" aria-label="Pointer effects" onClick={toggle}>
        ▾
      </button>
      {open ? (
        <div className="su-menu" role="menu" data-kind="pointer">
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={trails}
            className={trails ? "su-menu-item on" : "su-menu-item"}
            onClick={() => actions.onOption?.("trails", !trails)}
          >
            <span className="su-check">{trails ? "✓" : ""}</span>Mouse trails
          </button>
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={highlight}
            className={highlight ? "su-menu-item on" : "su-menu-item"}
            onClick={() => actions.onOption?.("highlight", !highlight)}
          >
            <span className="su-check">{highlight ? "✓" : ""}</span>Cursor highlight
          </button>
        </div>
      ) : null}
    </span>
  );
}
