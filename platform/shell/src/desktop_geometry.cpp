/*
 * Translates between root coordinates and coordinates counted from an origin monitor's corner, and
 * answers monitor queries in the latter. The constructor picks the primary monitor and the origin
 * once; the other methods only read them.
 */
#include "klavora/shell/desktop_geometry.h"

namespace klavora::shell {
namespace {

// Right and bottom edges are excluded, so with monitors at x 0 and 1920, each 1920 wide, x 1920
// belongs to the second alone.
bool contains(const Rect& r, Point p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

DesktopGeometry::DesktopGeometry(std::vector<RootMonitor> monitors) : monitors_(std::move(monitors)) {
  for (size_t i = 0; i < monitors_.size() && !primary_; ++i)
    if (monitors_[i].primary) primary_ = i;
  // Points still need an origin without a primary monitor: the monitor at the root's corner, else the first.
  std::optional<size_t> origin = primary_;
  for (size_t i = 0; i < monitors_.size() && !origin; ++i)
    if (monitors_[i].bounds.x == 0 && monitors_[i].bounds.y == 0) origin = i;
  if (!origin && !monitors_.empty()) origin = 0;
  if (origin) origin_ = Point{monitors_[*origin].bounds.x, monitors_[*origin].bounds.y};
}

// With the origin at (1920, 0), x 80 becomes root x 2000; sizes stay unchanged.
Rect DesktopGeometry::to_root(const Rect& r) const { return {r.x + origin_.x, r.y + origin_.y, r.width, r.height}; }

Rect DesktopGeometry::from_root(const Rect& r) const { return {r.x - origin_.x, r.y - origin_.y, r.width, r.height}; }

std::vector<Rect> DesktopGeometry::monitors() const {
  std::vector<Rect> out;
  out.reserve(monitors_.size());
  for (const auto& m : monitors_) out.push_back(from_root(m.bounds));
  return out;
}

Rect DesktopGeometry::work_area(std::optional<Point> near) const {
  if (near) {
    const Point root = to_root(*near);
    for (const auto& m : monitors_)
      if (contains(m.bounds, root)) return from_root(m.work_area);
  }
  // Reached without a point or when no monitor contains it. An origin chosen as a fallback does
  // not count as primary, so the result is then empty.
  if (!primary_) return Rect{};
  return from_root(monitors_[*primary_].work_area);
}

}  // namespace klavora::shell
