// The "countdown" window's view: a big digit counting down over a dark disc with rings flaring out.
// Clicking anywhere or pressing Escape cancels the recording.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { ViewProps } from "../../shell/view";
import { CountdownStore, DIGITS, digitFor } from "./store";
import "./countdown.css";

export const CANCEL_TITLE = "Click or press Esc to cancel";

export function CountdownFace({ counter, onCancel }: { counter: number; onCancel?: () => void }) {
  const step = Math.min(counter, DIGITS.length - 1);
  return (
    <div className="cd" data-route="countdown" title={CANCEL_TITLE} onClick={onCancel}>
      {/* A new stage per step, so that its animations play again for each digit. */}
      <div className="cd-stage" key={step}>
        <div className="cd-ring" />
        <div className="cd-ring late" />
        <div className="cd-disc" />
        <div className="cd-digit">{digitFor(counter)}</div>
      </div>
      <div className="cd-esc">Esc to cancel</div>
    </div>
  );
}

export function CountdownView(_props: ViewProps) {
  const [store] = useState(() => new CountdownStore());
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => store.start(), [store]);
  useEffect(() => {
    const down = (e: KeyboardEvent) => store.keyDown(e.key);
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, [store]);

  return <CountdownFace counter={state.counter} onCancel={store.cancel} />;
}
