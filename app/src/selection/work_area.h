#pragma once
// The primary display's work area, which places the selection overlay and the windows around a
// recording, and the windows the selection overlay may offer the user to pick.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "klavora/base/result.h"
#include "klavora/capture/types.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

inline constexpr const char* kNoPrimaryMonitor = "no primary monitor";

// The part of the primary monitor that windows may use, in logical points (global coordinates,
// origin at the primary display's top-left corner), and that monitor's scale factor.
struct WorkArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  bool operator==(const WorkArea&) const = default;
};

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

// The work area the shell reports for the primary monitor; "no primary monitor" when it reports none
// (an empty area). Takes no lock; callable from any thread.
Result<WorkArea> primary_work_area(App& app);
// The same from a shell rectangle (logical pixels) and the desktop's scale factor.
Result<WorkArea> work_area_of(const shell::Rect& area, double scale);

// The windows worth offering, in the backend's order: on screen, layer 0, at least 80 x 60 points,
// and not one of this program's own windows; moved into work-area coordinates.
std::vector<OverlayWindow> offered_windows(const std::vector<capture::WindowInfo>& windows, const WorkArea& area);

// {"id","title","app","x","y","width","height"} in that order.
Json to_json(const OverlayWindow& window);

// Body of the command `list_overlay_windows`: the offered windows as a JSON array.
Result<Json> list_overlay_windows_command(App& app, const Args& args);

}  // namespace klavora::app
