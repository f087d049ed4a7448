// Page start: decide whether the shell is present (the bridge does so when it loads), pick the view
// from the hash, mark the root element with it, and mount the view.
import "./bridge";
import "./styles/theme.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { currentRoute, dataViewFor } from "./shell/route";
import { RouteView } from "./shell/Router";

document.documentElement.dataset.view = dataViewFor(currentRoute);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RouteView route={currentRoute} />
    </StrictMode>,
  );
}
