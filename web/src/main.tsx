// Page start: decide whether the shell is present (the bridge does so when it loads), pick the view
// from the hash, mark the root element with it, install the tooltip layer where views have pointer
// controls, and mount the view.
import "./bridge";
import "./styles/theme.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { currentRoute, dataViewFor, wantsTooltips } from "./shell/route";
import { RouteView } from "./shell/Router";
import { installTooltipLayer } from "./shell/tooltip";

document.documentElement.dataset.view = dataViewFor(currentRoute);
if (wantsTooltips(currentRoute)) installTooltipLayer(document);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RouteView route={currentRoute} />
    </StrictMode>,
  );
}
