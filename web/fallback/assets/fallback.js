// The page embedded when the program is built without the front end (KLAVORA_BUILD_WEB=OFF): it
// routes by hash like the real page and shows the view's name, in the same element the real page's
// placeholders use, so the app's windows can be checked without npm.
const views = [
  "tray", "select", "select-full", "select-window", "select-record", "select-record-full",
  "select-record-window", "toolbar", "hud", "countdown", "frame", "camera", "prefs", "annotate",
  "onboarding", "prompter",
];

const hash = location.hash.startsWith("#") ? location.hash.slice(1) : location.hash;
const cut = hash.search(/[?&]/);
const route = (cut < 0 ? hash : hash.slice(0, cut)) || "tray";
document.documentElement.dataset.view = route.startsWith("select") ? "select" : route;

const view = document.createElement("div");
view.className = "placeholder-view";
view.dataset.route = views.includes(route) ? route : "tray";
view.textContent = view.dataset.route;
document.getElementById("root").append(view);
