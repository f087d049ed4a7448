// The "prompter" window's view: a dark window with the script, edited in "edit" mode and scrolled
// past a reading line in "read" mode, with play, speed and size controls and the keys that drive them.
import { useEffect, useState, useSyncExternalStore } from "react";
import { isMac } from "../../shell/platform";
import type { ViewProps } from "../../shell/view";
import { LINE_HEIGHT, isBlank } from "./model";
import { PrompterStore, type PrompterState } from "./store";
import "./prompter.css";

/** The modifiers of the backend's teleprompter shortcuts, as the texts show them. */
export const keysPrefix = (mac: boolean = isMac) => (mac ? "⌃⌥⇧" : "Ctrl+Alt+Shift+");

interface FaceProps {
  state: PrompterState;
  store: PrompterStore;
  mac?: boolean;
}

function Controls({ state, store, mac }: FaceProps) {
  const doc = state.doc!;
  const keys = keysPrefix(mac);
  const action = state.playing ? "Pause" : "Play";
  return (
    <div className="pr-ctl">
      <button type="button" className="pr-top" title="Back to the top" onClick={store.backToTop}>
        ⤒
      </button>
      <button
        type="button"
        className="pr-play"
        title={`${action} (${keys}Space)`}
        disabled={isBlank(doc.script)}
        onClick={() => store.toggle("button")}
      >
        {state.playing ? "❚❚" : "▶"}
      </button>
      <span className="pr-group" title={`Scroll speed (${keys}← →)`}>
        <button type="button" aria-label="Slower" onClick={() => store.speedBy(-1)}>
          −
        </button>
        <span className="pr-num">{doc.speed}</span>
        <button type="button" aria-label="Faster" onClick={() => store.speedBy(1)}>
          +
        </button>
      </span>
      <span className="pr-group" title="Text size">
        <button type="button" className="pr-a-small" aria-label="Smaller text" onClick={() => store.sizeBy(-2)}>
          A
        </button>
        <button type="button" className="pr-a-large" aria-label="Larger text" onClick={() => store.sizeBy(2)}>
          A
        </button>
      </span>
    </div>
  );
}

export function PrompterFace({ state, store, mac = isMac }: FaceProps) {
  const { doc, mode } = state;
  const keys = keysPrefix(mac);
  return (
    <div className={mac ? "pr mac" : "pr"} data-route="prompter">
      <div className="pr-head">
        <div className="pr-seg" role="tablist">
          <button type="button" role="tab" aria-selected={mode === "edit"} className={mode === "edit" ? "on" : ""} onClick={store.showScript}>
            Script
          </button>
          <button type="button" role="tab" aria-selected={mode === "read"} className={mode === "read" ? "on" : ""} onClick={store.showRead}>
            Read
          </button>
        </div>
        <div className="pr-fill" />
        {doc && mode === "read" ? <Controls state={state} store={store} mac={mac} /> : null}
      </div>
      {!doc ? null : mode === "edit" ? (
        <div className="pr-edit">
          <textarea
            autoFocus
            spellCheck
            placeholder="Paste or type your script here"
            value={doc.script}
            onChange={(e) => store.editScript(e.target.value)}
          />
          <div className="pr-foot">
            <label>
              <input type="checkbox" checked={doc.autoplay} onChange={(e) => store.setAutoplay(e.target.checked)} />
              Start scrolling when a recording starts
            </label>
            <span className="pr-help">
              {keys}Space plays and pauses, {keys}↑↓ scrolls, {keys}←→ changes speed
            </span>
          </div>
        </div>
      ) : isBlank(doc.script) ? (
        <div className="pr-empty">
          <p>Your script will scroll here.</p>
          <button type="button" onClick={store.showScript}>
            Add a script
          </button>
        </div>
      ) : (
        <div className="pr-read">
          <div className="pr-line" style={{ height: `${doc.size * LINE_HEIGHT}px` }} />
          <div className="pr-scroll" ref={store.attachScroller}>
            <div className="pr-text" style={{ fontSize: `${doc.size}px` }}>
              {doc.script}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

export function PrompterView(_props: ViewProps) {
  const [store] = useState(() => new PrompterStore());
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.start(), [store]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (store.keyDown(e)) e.preventDefault();
    };
    // A closing window must not lose the last edit.
    window.addEventListener("keydown", onKey);
    window.addEventListener("pagehide", store.flush);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pagehide", store.flush);
    };
  }, [store]);
  return <PrompterFace state={state} store={store} />;
}
