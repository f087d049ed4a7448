// The "camera" window's view: the live camera picture in a round, rounded or portrait bubble, with
// shape buttons, a close button and a corner grip that resizes the window. Dragging the picture moves
// the window; the backend keeps it inside the recording area and remembers where it was left.
import { useEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { startWindowDrag, type CameraShape } from "../../bridge";
import { routeParams } from "../../shell/params";
import type { ViewProps } from "../../shell/view";
import { CameraStore, type Frames, type MediaAccess } from "./store";
import "./camera.css";

const SHAPES: ReadonlyArray<{ shape: CameraShape; title: string }> = [
  { shape: "circle", title: "Circle" },
  { shape: "rounded", title: "Rounded square" },
  { shape: "portrait", title: "Portrait" },
];

function ShapeIcon({ shape }: { shape: CameraShape }) {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
      {shape === "circle" ? <circle cx="7" cy="7" r="5.25" /> : null}
      {shape === "rounded" ? <rect x="1.75" y="1.75" width="10.5" height="10.5" rx="3" /> : null}
      {shape === "portrait" ? <rect x="3.25" y="1" width="7.5" height="12" rx="2.25" /> : null}
    </svg>
  );
}

const animationFrames: Frames = {
  request: (callback) => window.requestAnimationFrame(() => callback()),
  cancel: (id) => window.cancelAnimationFrame(id),
};

function pageMedia(): MediaAccess | undefined {
  return typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
}

export function CameraBubble(_props: ViewProps) {
  const [store] = useState(() => {
    const params = routeParams();
    return new CameraStore({ shape: params.get("shape"), device: params.get("device") }, pageMedia(), animationFrames);
  });
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => store.start(), [store]);
  useEffect(() => {
    const el = video.current;
    if (!el) return;
    el.srcObject = state.stream;
    if (state.stream) el.play().catch(() => {});
  }, [state.stream, state.error]);

  const dragWindow = (e: ReactPointerEvent) => {
    // Moving is a nicety: a shell that refuses it leaves the window where it is.
    if (e.button === 0) startWindowDrag().catch(() => {});
  };
  const gripDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const grip = e.currentTarget;
    const id = e.pointerId;
    try {
      grip.setPointerCapture(id);
    } catch {
      // Without capture the window-level listeners still see the moves over the page.
    }
    store.gripDown(e.screenX, window.innerWidth);
    const move = (m: PointerEvent) => store.gripMove(m.screenX);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
      store.gripUp();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  };

  const lit = state.hover || state.resizing;
  return (
    <div
      className={`bubble ${state.shape}${lit ? " hover" : ""}`}
      data-route="camera"
      onPointerDown={dragWindow}
      onPointerEnter={() => store.setHover(true)}
      onPointerLeave={() => store.setHover(false)}
    >
      {state.error === null ? (
        <video ref={video} autoPlay muted playsInline />
      ) : (
        <div className="bubble-err" role="alert">
          {state.error}
        </div>
      )}
      <div className="bubble-bar" onPointerDown={(e) => e.stopPropagation()}>
        {SHAPES.map(({ shape, title }) => (
          <button
            key={shape}
            type="button"
            className={shape === state.shape ? "on" : undefined}
            title={title}
            aria-label={title}
            aria-pressed={shape === state.shape}
            onClick={() => store.chooseShape(shape)}
          >
            <ShapeIcon shape={shape} />
          </button>
        ))}
        <span className="bubble-sep" />
        <button type="button" className="bubble-close" title="Turn the camera off" aria-label="Turn the camera off" onClick={store.close}>
          ✕
        </button>
      </div>
      <div className="bubble-grip" title="Drag to resize" onPointerDown={gripDown} />
    </div>
  );
}
