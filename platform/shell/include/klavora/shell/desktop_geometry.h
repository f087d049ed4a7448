#pragma once
// Where windows go. The program measures in desktop points with the origin at the primary monitor's
// top-left corner; X11 places windows in root coordinates from the virtual screen's top-left corner,
// which is elsewhere as soon as a monitor lies left of or above the primary one. The shell converts
// every window placement and read-back through this one table, so no caller can forget it.
//
// Root coordinates here are the toolkit's: X11 root pixels divided by the desktop scale (GDK_SCALE),
// which are root pixels on an unscaled desktop. Points and root coordinates share that unit.
#include <optional>
#include <vector>

#include "klavora/shell/shell.h"

namespace klavora::shell {

// One monitor as the window system reports it, in root coordinates.
struct RootMonitor {
  Rect bounds;
  Rect work_area;        // the part windows may use (without panels and docks)
  bool primary = false;  // the window system's primary monitor (a lone monitor is, flagged or not)
};

class DesktopGeometry {
 public:
  DesktopGeometry() = default;
  explicit DesktopGeometry(std::vector<RootMonitor> monitors);

  // The primary monitor's top-left corner in root coordinates; without a primary monitor that of the one
  // at the root origin, else of the first; (0, 0) without monitors.
  Point origin() const { return origin_; }
  // Whether one of the monitors is the primary one.
  bool has_primary() const { return primary_.has_value(); }

  Point to_root(Point desktop) const { return {desktop.x + origin_.x, desktop.y + origin_.y}; }
  Point from_root(Point root) const { return {root.x - origin_.x, root.y - origin_.y}; }
  Rect to_root(const Rect& desktop) const;
  Rect from_root(const Rect& root) const;

  // Every monitor's rectangle in desktop points, in the window system's order.
  std::vector<Rect> monitors() const;
  // The work area, in desktop points, of the monitor holding `near` (desktop points), else of the
  // primary monitor; an empty rectangle when there is none (no monitor is the primary one).
  Rect work_area(std::optional<Point> near = std::nullopt) const;

 private:
  std::vector<RootMonitor> monitors_;
  std::optional<size_t> primary_;
  Point origin_;
};

}  // namespace klavora::shell
