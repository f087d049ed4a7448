// The "onboarding" window: where Klavora lives and how to record, stop and take a screenshot, with
// the user's own shortcuts. "Done" ends onboarding for good.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { StateView } from "../../bridge";
import { platform, type PlatformKind } from "../../shell/platform";
import type { ViewProps } from "../../shell/view";
import { OnboardingStore } from "./store";
import { welcomeTexts, type WelcomeStep } from "./words";
import "../../styles/buttons.css";
import "./onboarding.css";

const STEP_ICONS: Record<WelcomeStep["id"], JSX.Element> = {
  record: <circle cx="9" cy="9" r="5" />,
  pick: <rect x="3" y="4" width="12" height="10" rx="1.5" />,
  stop: <rect x="5" y="5" width="8" height="8" rx="1" />,
  shot: <path d="M3 6h3l1.5-2h3L12 6h3v8H3z" />,
};

export function WelcomeSteps({
  snapshot,
  kind = platform,
  onDone,
  busy = false,
  error = null,
}: {
  snapshot: StateView;
  kind?: PlatformKind;
  onDone?: () => void;
  busy?: boolean;
  error?: string | null;
}) {
  const t = welcomeTexts(snapshot, kind);
  return (
    <div className="onb" data-route="onboarding">
      <header className="onb-head">
        <h1>{t.title}</h1>
        <p>{t.lead}</p>
      </header>
      <ol className="onb-steps">
        {t.steps.map((step) => (
          <li key={step.id} className="onb-step" data-step={step.id}>
            <span className="gicon" aria-hidden="true">
              <svg width="18" height="18" viewBox="0 0 18 18" fill="none" stroke="currentColor" strokeWidth="1.6">
                {STEP_ICONS[step.id]}
              </svg>
            </span>
            <span className="onb-step-text">
              <b>{step.name}</b>
              <span>{step.text}</span>
            </span>
          </li>
        ))}
      </ol>
      {t.notes.map((note) => (
        <p key={note} className="onb-note">
          {note}
        </p>
      ))}
      <footer className="onb-foot">
        <span>{error ?? t.footer}</span>
        <button type="button" className="wbtn primary" id="onb-done" disabled={busy} onClick={onDone}>
          Done
        </button>
      </footer>
    </div>
  );
}

export function OnboardingView(_props: ViewProps) {
  const [store] = useState(() => new OnboardingStore());
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.start(), [store]);
  if (!state.snapshot) return <div className="onb" data-route="onboarding" />;
  return <WelcomeSteps snapshot={state.snapshot} onDone={store.done} busy={state.finishing} error={state.error} />;
}
