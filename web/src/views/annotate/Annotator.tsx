// The "annotate" window's view: the tool rail, the stage with the screenshot's canvas (and the text
// field while a text is typed), the side panel with colour, stroke, history, the capture's details
// and the actions, and the footer. State and actions live in store.ts; painting in paint.ts.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { isMac } from "../../shell/platform";
import type { ViewProps } from "../../shell/view";
import { fitPicture, toSource } from "./display";
import { exportArea } from "./crop";
import { canRedo, canUndo, currentStep } from "./history";
import { keyCommand } from "./keys";
import { PALETTE, STROKE_SIZES, TOOLS, fontSizeFor } from "./model";
import { paintEditor } from "./paint";
import { exportPng } from "./exportPng";
import { loadPicture, placeholderPicture } from "./picture";
import { AnnotatorStore, type AnnotatorState } from "./store";
import { ToolIcon } from "./toolIcons";
import "../../styles/buttons.css";
import "./annotator.css";

interface FaceProps {
  state: AnnotatorState;
  store: AnnotatorStore;
  mac?: boolean;
}

/** Whether a key press comes from somewhere the user types. */
export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable === true;
}

function Rail({ state, store }: FaceProps) {
  const tool = state.editor.tool;
  return (
    <div className="an-rail">
      {TOOLS.map((t) => (
        <button
          key={t.id}
          type="button"
          className={t.id === tool ? "an-tool on" : "an-tool"}
          title={`${t.label} (${t.key.toUpperCase()})`}
          aria-pressed={t.id === tool}
          data-tool={t.id}
          onClick={() => store.chooseTool(t.id, "click")}
        >
          <span className="an-icon" style={{ color: state.editor.color }}>
            <ToolIcon tool={t.id} />
          </span>
          <span className="an-label">{t.label}</span>
          <kbd>{t.key.toUpperCase()}</kbd>
        </button>
      ))}
    </div>
  );
}

/** The canvas with the picture and the marks, and the text field over it while typing. */
function Stage({ state, store }: FaceProps) {
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const startedText = useRef(false);
  const { picture, editor, stage } = state;
  const fit = picture ? fitPicture(stage, picture, typeof window === "undefined" ? 1 : window.devicePixelRatio) : null;

  useEffect(() => {
    const el = stageRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => store.setStage(el.clientWidth, el.clientHeight);
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, [store]);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !picture || !fit) return;
    const w = Math.round(fit.cssWidth * fit.density);
    const h = Math.round(fit.cssHeight * fit.density);
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (ctx) paintEditor(ctx, picture, fit, editor);
  });

  const at = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    return toSource({ x: e.clientX, y: e.clientY }, { x: box.left, y: box.top }, fit?.scale ?? 1);
  };

  const typing = editor.typing;
  return (
    <div className="an-stage" ref={stageRef}>
      {!picture || !fit ? (
        <p className="an-loading">Loading the screenshot…</p>
      ) : (
        <div className="an-canvaswrap" style={{ width: fit.cssWidth, height: fit.cssHeight }}>
          <canvas
            ref={canvasRef}
            style={{ width: fit.cssWidth, height: fit.cssHeight, cursor: editor.tool === "select" ? "default" : "crosshair" }}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              startedText.current = false;
              if (editor.typing) return; // the field loses the focus and ends typing
              startedText.current = store.pointerDown(at(e));
              if (!startedText.current) e.currentTarget.setPointerCapture?.(e.pointerId);
            }}
            // The press that opens the text field must not take the focus from it straight away.
            onMouseDown={(e) => {
              if (startedText.current) e.preventDefault();
            }}
            onPointerMove={(e) => store.pointerMove(at(e))}
            onPointerUp={store.pointerUp}
            onPointerCancel={store.pointerUp}
          />
          {typing ? (
            <input
              className="an-textedit"
              aria-label="Text"
              autoFocus
              spellCheck={false}
              value={typing.text}
              style={{
                left: typing.shape.x * fit.scale,
                top: typing.shape.y * fit.scale,
                fontSize: Math.max(10, fontSizeFor(typing.shape.stroke) * fit.scale),
                color: typing.shape.color,
              }}
              onChange={(e) => store.typeText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  store.endTyping(true);
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  store.endTyping(false);
                }
              }}
              onBlur={() => store.endTyping(true)}
            />
          ) : null}
        </div>
      )}
    </div>
  );
}

function Side({ state, store, mac = isMac }: FaceProps) {
  const { editor, item, picture, busy, armed } = state;
  const cmd = mac ? "⌘" : "Ctrl+";
  const step = currentStep(editor.history);
  const crop = step.crop && picture ? exportArea(step.crop, picture.width, picture.height) : null;
  return (
    <div className="an-side">
      <div className="cap">Color</div>
      <div className="an-swatches">
        {PALETTE.map((c) => (
          <button
            key={c}
            type="button"
            className={c === editor.color ? "an-swatch on" : "an-swatch"}
            title={c}
            aria-label={c}
            aria-pressed={c === editor.color}
            style={{ background: c }}
            onClick={() => store.chooseColor(c)}
          />
        ))}
      </div>
      <div className="cap">Stroke</div>
      <div className="an-sizes">
        {STROKE_SIZES.map((s) => (
          <button key={s} type="button" className={s === editor.size ? "on" : ""} aria-pressed={s === editor.size} onClick={() => store.chooseSize(s)}>
            {s}
          </button>
        ))}
      </div>
      <div className="cap">History</div>
      <div className="an-history">
        <button type="button" className="wbtn ghost small" disabled={!canUndo(editor.history)} title={`Undo (${cmd}Z)`} onClick={store.undo}>
          Undo
        </button>
        <button
          type="button"
          className="wbtn ghost small"
          disabled={!canRedo(editor.history)}
          title={mac ? "Redo (⇧⌘Z)" : "Redo (Ctrl+Shift+Z)"}
          onClick={store.redo}
        >
          Redo
        </button>
      </div>
      <div className="an-spacer" />
      <div className="an-meta">
        <b>{item ? item.file_name : "…"}</b>
        {picture ? (
          <span>
            {picture.width} × {picture.height}
            {crop ? ` · cropped to ${Math.round(step.crop!.w)} × ${Math.round(step.crop!.h)}` : ""}
          </span>
        ) : null}
      </div>
      <div className="an-act">
        <button type="button" className="wbtn primary" disabled={busy} onClick={() => void store.save(false)}>
          Save <kbd>{cmd}S</kbd>
        </button>
        <button type="button" className="wbtn ghost" disabled={busy} onClick={() => void store.save(true)}>
          Save as copy <kbd>{mac ? "⇧⌘S" : "Ctrl+Shift+S"}</kbd>
        </button>
        <button type="button" className="wbtn ghost" disabled={busy} onClick={() => void store.copy()}>
          Copy to clipboard <kbd>{cmd}C</kbd>
        </button>
        <button type="button" className="wbtn ghost" onClick={store.cancel}>
          {armed ? "Discard edits" : "Cancel"}
        </button>
      </div>
    </div>
  );
}

export function AnnotatorFace({ state, store, mac = isMac }: FaceProps) {
  if (state.failure != null) {
    return (
      <div className="an failed" data-route="annotate">
        <div className="an-body">
          <div className="an-stage">
            <p className="an-failure">{state.failure}</p>
          </div>
        </div>
        <div className="an-foot">
          <div className="an-spacer" />
          <button type="button" className="wbtn ghost small" onClick={store.close}>
            Close
          </button>
        </div>
      </div>
    );
  }
  const n = currentStep(state.editor.history).shapes.length;
  return (
    <div className={mac ? "an mac" : "an"} data-route="annotate">
      <div className="an-body">
        <Rail state={state} store={store} />
        <Stage state={state} store={store} />
        <Side state={state} store={store} mac={mac} />
      </div>
      <div className="an-foot">
        <span className="an-count">{n === 1 ? "1 object" : `${n} objects`}</span>
        <span>Esc clears the shape in hand, Delete removes the selected one</span>
        <div className="an-spacer" />
        {state.exported ? (
          <span className="an-exported">
            {state.exported.text} <span id="exported">{state.exported.bytes ?? ""}</span>
          </span>
        ) : null}
        {state.toast ? (
          <span className="an-note" role="status">
            {state.toast}
          </span>
        ) : null}
      </div>
    </div>
  );
}

export function Annotator(_props: ViewProps) {
  const [store] = useState(() => new AnnotatorStore({ loadPicture, placeholderPicture, exportPng }));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.start(), [store]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const cmd = keyCommand(e, isTypingTarget(e.target));
      if (!cmd) return;
      e.preventDefault();
      store.runKey(cmd);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);
  return <AnnotatorFace state={state} store={store} />;
}
