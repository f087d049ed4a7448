// The "hud" window's view: a small card under the tray icon with a title and either one line of
// text or an upload's progress bar. A click opens the notice's capture (if any) and hides it.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { HudMessage } from "../../bridge";
import type { ViewProps } from "../../shell/view";
import { HudStore, percentFor, type HudState } from "./store";
import "./hud.css";

export function HudFace({ state, onClick }: { state: HudState; onClick?: () => void }) {
  const message: HudMessage | null = state.message;
  const percent = percentFor(state.stage);
  return (
    <div className="hud" data-route="hud" onClick={onClick}>
      {message ? (
        // A new card per notice, so that its entrance plays again even for the same text.
        <div className={state.entering ? "hud-card entering" : "hud-card"} key={message.generation}>
          <span className="hud-dot" />
          <div className="hud-text">
            <div className="hud-title">{message.title}</div>
            {message.progress ? (
              <div className="hud-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
                <div className="hud-fill" style={{ width: `${percent}%` }} />
              </div>
            ) : (
              <div className="hud-body">{message.body}</div>
            )}
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function HudCard(_props: ViewProps) {
  const [store] = useState(() => new HudStore());
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.start(), [store]);
  return <HudFace state={state} onClick={store.click} />;
}
