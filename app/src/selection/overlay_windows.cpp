/*
 * Answers the selection overlay's request for windows to pick: the backend's list is filtered,
 * moved into work-area coordinates and turned into JSON. An error from the work area or the window
 * list fails the command, while a failed display query only leaves out the display offset.
 */
#include "selection/overlay_windows.h"

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"

namespace klavora::app {

std::vector<OverlayWindow> offered_windows(const std::vector<capture::WindowInfo>& windows, const WorkArea& area) {
  std::vector<OverlayWindow> offered;
  for (const auto& w : windows) {
    if (!w.on_screen || w.layer != 0) continue;
    // A size that is not a number fails both comparisons and leaves the window out.
    if (!(w.frame.width >= kMinOfferedWidth) || !(w.frame.height >= kMinOfferedHeight)) continue;
    // A window without an application id passes this test and can still be offered.
    if (w.bundle_id && *w.bundle_id == capture::kOwnAppId) continue;
    // Nothing is clipped: a window that begins left of or above the work area gets negative
    // coordinates and keeps its full size.
    offered.push_back(OverlayWindow{w.id, w.title, w.app_name, w.frame.x - area.x, w.frame.y - area.y, w.frame.width,
                                    w.frame.height});
  }
  return offered;
}

Json to_json(const OverlayWindow& window) {
  Json j = Json::object();
  j["id"] = window.id;
  j["title"] = window.title ? Json(*window.title) : Json(nullptr);
  j["app"] = window.app ? Json(*window.app) : Json(nullptr);
  j["x"] = window.x;
  j["y"] = window.y;
  j["width"] = window.width;
  j["height"] = window.height;
  return j;
}

Result<Json> list_overlay_windows_command(App& app, const Args&) {
  auto area = primary_work_area(app);
  if (!area) return fail(area.error());
  auto windows = app.state().backend->windows();
  if (!windows) return fail(windows.error().text());
  // The backend measures windows from the virtual screen's corner, the shell from the main display's.
  WorkArea on_screen = *area;
  if (auto displays = app.state().backend->displays(); displays) {
    for (const auto& d : *displays)
      if (d.is_main) {
        // With the main display at (1920, 0) and the work area at (0, 25), the origin becomes
        // (1920, 25), and a window at (2000, 125) is offered at (80, 100).
        on_screen.x += d.x;
        on_screen.y += d.y;
        break;
      }
  }
  Json answer = Json::array();
  for (const auto& w : offered_windows(*windows, on_screen)) answer.push_back(to_json(w));
  return answer;
}

}  // namespace klavora::app
