// The icon set: small line drawings in the current text colour (the brand mark in its own colour),
// hidden from assistive technology.
import type { ReactNode } from "react";

function Icon({ size, children, fill = "none" }: { size: number; children: ReactNode; fill?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill={fill}
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

/** The product's mark: three concentric arcs of falling opacity over a base line, with a pointer arrow. */
export function BrandMark({ size = 16, color = "var(--flare)" }: { size?: number; color?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" aria-hidden="true" focusable="false">
      <g stroke={color} strokeWidth={1.5} strokeLinecap="round">
        <path d="M2 12a6 6 0 0 1 12 0" opacity={0.35} />
        <path d="M4.5 12a3.5 3.5 0 0 1 7 0" opacity={0.65} />
        <path d="M7 12a1 1 0 0 1 2 0" />
        <path d="M1.5 14.2h13" />
      </g>
      <path d="M9.2 6.2l4.6 1.9-2 .7-.8 2z" fill={color} />
    </svg>
  );
}

export function GearIcon() {
  return (
    <Icon size={15}>
      <circle cx="8" cy="8" r="2.2" />
      <path d="M8 1.8v1.6M8 12.6v1.6M1.8 8h1.6M12.6 8h1.6M3.6 3.6l1.1 1.1M11.3 11.3l1.1 1.1M3.6 12.4l1.1-1.1M11.3 4.7l1.1-1.1" />
      <circle cx="8" cy="8" r="4.6" />
    </Icon>
  );
}

export function FolderIcon() {
  return (
    <Icon size={14}>
      <path d="M1.8 4.2a1 1 0 0 1 1-1h3.3l1.5 1.6h5.6a1 1 0 0 1 1 1v6.4a1 1 0 0 1-1 1H2.8a1 1 0 0 1-1-1z" />
    </Icon>
  );
}

export function CopyIcon() {
  return (
    <Icon size={14}>
      <rect x="5.2" y="5.2" width="8.6" height="8.6" rx="1.4" />
      <path d="M10.8 5.2V3.4a1.2 1.2 0 0 0-1.2-1.2H3.4a1.2 1.2 0 0 0-1.2 1.2v6.2a1.2 1.2 0 0 0 1.2 1.2h1.8" />
    </Icon>
  );
}

export function LinkIcon() {
  return (
    <Icon size={14}>
      <path d="M6.8 9.2a2.8 2.8 0 0 0 4 0l2-2a2.8 2.8 0 0 0-4-4l-.9.9" />
      <path d="M9.2 6.8a2.8 2.8 0 0 0-4 0l-2 2a2.8 2.8 0 0 0 4 4l.9-.9" />
    </Icon>
  );
}

export function OpenIcon() {
  return (
    <Icon size={14}>
      <path d="M12.8 9.2v3.4a1.2 1.2 0 0 1-1.2 1.2H3.4a1.2 1.2 0 0 1-1.2-1.2V4.4a1.2 1.2 0 0 1 1.2-1.2h3.4" />
      <path d="M9.6 2.2h4.2v4.2M13.8 2.2L7.6 8.4" />
    </Icon>
  );
}

export function MoreIcon() {
  return (
    <Icon size={14} fill="currentColor">
      <circle cx="3.2" cy="8" r="1.3" stroke="none" />
      <circle cx="8" cy="8" r="1.3" stroke="none" />
      <circle cx="12.8" cy="8" r="1.3" stroke="none" />
    </Icon>
  );
}

export function ChevronIcon() {
  return (
    <Icon size={10}>
      <path d="M3.5 6l4.5 4.5L12.5 6" />
    </Icon>
  );
}

/** Inside the record button while recording: a filled square. */
export function StopIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <rect x="2" y="2" width="10" height="10" rx="2" fill="currentColor" />
    </svg>
  );
}

/** Inside the record button: a ring with a dot. */
export function RecordIcon() {
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" fill="none" aria-hidden="true" focusable="false">
      <circle cx="8" cy="8" r="6.3" stroke="currentColor" strokeWidth={1.5} />
      <circle cx="8" cy="8" r="3.2" fill="currentColor" />
    </svg>
  );
}

/** Inside the screenshot button: a camera outline. */
export function CameraIcon() {
  return (
    <Icon size={16}>
      <path d="M2 5.4a1.2 1.2 0 0 1 1.2-1.2h2l1.2-1.6h3.2l1.2 1.6h2a1.2 1.2 0 0 1 1.2 1.2v6.8a1.2 1.2 0 0 1-1.2 1.2H3.2A1.2 1.2 0 0 1 2 12.2z" />
      <circle cx="8" cy="8.6" r="2.4" />
    </Icon>
  );
}

/** A framed page of text lines: the teleprompter. */
export function ScriptIcon({ size = 14 }: { size?: number } = {}) {
  return (
    <Icon size={size}>
      <rect x="2.5" y="2" width="11" height="12" rx="1.5" />
      <path d="M5 5.5h6M5 8h6M5 10.5h4" />
    </Icon>
  );
}

/** Two bars: pause. */
export function PauseIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <rect x="3" y="2.5" width="3" height="9" rx="1" fill="currentColor" />
      <rect x="8" y="2.5" width="3" height="9" rx="1" fill="currentColor" />
    </svg>
  );
}

/** A play triangle: resume. */
export function PlayIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <path d="M4 2.6v8.8a.6.6 0 0 0 .9.5l7-4.4a.6.6 0 0 0 0-1L4.9 2.1a.6.6 0 0 0-.9.5z" fill="currentColor" />
    </svg>
  );
}

/** A circular arrow: start again. */
export function RestartIcon() {
  return (
    <Icon size={14}>
      <path d="M3 8a5 5 0 1 0 1.5-3.6" />
      <path d="M3.2 2.2v2.6h2.6" />
    </Icon>
  );
}

/** A microphone. */
export function MicIcon() {
  return (
    <Icon size={14}>
      <rect x="5.8" y="1.8" width="4.4" height="7.6" rx="2.2" />
      <path d="M3.4 7.6a4.6 4.6 0 0 0 9.2 0M8 12.2v2" />
    </Icon>
  );
}

/** A speaker with two sound waves: the computer's own sound. */
export function SpeakerIcon() {
  return (
    <Icon size={14}>
      <path d="M2.2 6h2.4l3.2-2.8v9.6L4.6 10H2.2z" />
      <path d="M10.2 5.8a3 3 0 0 1 0 4.4M12 4a5.6 5.6 0 0 1 0 8" />
    </Icon>
  );
}

/** A video camera: the camera bubble. */
export function VideoCameraIcon() {
  return (
    <Icon size={14}>
      <rect x="1.6" y="4" width="9" height="8" rx="1.6" />
      <path d="M10.6 7l3.8-2.2v6.4L10.6 9" />
    </Icon>
  );
}

/** A pointer arrow: pointer effects. */
export function PointerIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M3.5 1.8v11.4l3-2.9 1.9 4.2 1.9-.8-1.9-4.1h4.1z" fill="currentColor" />
    </svg>
  );
}

/** A bell struck through, the line drawn over a halo of the bar's colour: notifications hidden. */
export function BellOffIcon() {
  return (
    <Icon size={14}>
      <path d="M4 11.2V7.4a4 4 0 0 1 8 0v3.8l1.2 1.2H2.8zM6.6 13.6a1.5 1.5 0 0 0 2.8 0" />
      <path d="M2.4 2.4l11.2 11.2" stroke="var(--tb-bg)" strokeWidth={3.4} />
      <path d="M2.4 2.4l11.2 11.2" />
    </Icon>
  );
}

/** A padlock, closed or open: the aspect-ratio lock (drawn, since many Linux desktops lack an emoji font). */
export function LockIcon({ open = false }: { open?: boolean }) {
  return (
    <Icon size={14}>
      <rect x="3.2" y="7" width="9.6" height="7" rx="1.5" />
      <path d={open ? "M5.4 7V4.8a2.6 2.6 0 0 1 5.1-.7" : "M5.4 7V4.8a2.6 2.6 0 0 1 5.2 0V7"} />
    </Icon>
  );
}
