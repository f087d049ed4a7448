#pragma once
// The windows the selection overlay may offer the user to pick, in the work area's coordinates.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "klavora/base/result.h"
#include "klavora/capture/types.h"
#include "windows/work_area.h"

namespace klavora::app {

class App;

// One window offered to the selection overlay, in points relative to the work area's top-left
// corner (which is the overlay window's top-left corner).
struct OverlayWindow {
  std::uint32_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> app;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const OverlayWindow&) const = default;
};

// Smallest window the overlay offers, in points.
inline constexpr double kMinOfferedWidth = 80;
inline constexpr double kMinOfferedHeight = 60;

// The windows worth offering, in the backend's order: on screen, layer 0, at least 80 x 60 points,
// and not one of this program's own windows; moved into work-area coordinates.
std::vector<OverlayWindow> offered_windows(const std::vector<capture::WindowInfo>& windows, const WorkArea& area);

// {"id","title","app","x","y","width","height"} in that order.
Json to_json(const OverlayWindow& window);

// Body of the command `list_overlay_windows`: the offered windows as a JSON array.
Result<Json> list_overlay_windows_command(App& app, const Args& args);

}  // namespace klavora::app
