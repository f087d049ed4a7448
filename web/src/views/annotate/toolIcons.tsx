// The rail's tool icons: 18 px line drawings in the current text colour.
import type { ReactNode } from "react";
import type { ToolId } from "./model";

function Svg({ children }: { children: ReactNode }) {
  return (
    <svg
      width={18}
      height={18}
      viewBox="0 0 18 18"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

const ICONS: Record<ToolId, ReactNode> = {
  select: <path d="M4 2.5l9.5 6.2-4.2 1 2.3 4.6-1.8.9-2.3-4.6L4 13.6z" />,
  crop: (
    <>
      <path d="M5 1.5v11.5h11.5" />
      <path d="M1.5 5h11.5v11.5" />
    </>
  ),
  rect: <rect x={2.5} y={4} width={13} height={10} rx={2} />,
  ellipse: <ellipse cx={9} cy={9} rx={6.5} ry={4.8} />,
  line: <path d="M3 15L15 3" />,
  arrow: (
    <>
      <path d="M3 15L14 4" />
      <path d="M8.5 3.5H14.5V9.5" />
    </>
  ),
  text: (
    <>
      <path d="M3.5 4h11" />
      <path d="M9 4v11" />
    </>
  ),
  blur: (
    <>
      <rect x={2.5} y={3.5} width={13} height={11} rx={1.5} />
      <path d="M5.5 7h2M10.5 7h2M5.5 11h2M10.5 11h2" />
    </>
  ),
  highlight: (
    <>
      <path d="M6 11.5l6.5-8 2.5 2-6.5 8H6z" />
      <path d="M2.5 16h13" />
    </>
  ),
};

export function ToolIcon({ tool }: { tool: ToolId }) {
  return <Svg>{ICONS[tool]}</Svg>;
}
