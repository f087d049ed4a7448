// The "frame" window's view: a thin accent border just outside the area being recorded. The window
// is the area grown by 2 px on each side, so the border drawn inside its edge covers none of the
// recorded pixels. It hears nothing and calls nothing.
import type { ViewProps } from "../../shell/view";
import "./countdown.css";

export function RecordFrame(_props: ViewProps) {
  return <div className="recframe" data-route="frame" />;
}
