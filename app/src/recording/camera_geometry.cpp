/*
 * Turns the stored camera width and shape text, plus a rectangle, into the bubble's size, corner
 * position and window outline. Nothing here keeps state. A size is settled before its position,
 * because the far limits are measured back from the rectangle's right and bottom edges by the
 * bubble's own size.
 */
#include "recording/camera_geometry.h"

#include <algorithm>
#include <cmath>

namespace klavora::app {
namespace {

// lo..hi, or lo alone when the range is empty.
double clamp_from(double v, double lo, double hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }

std::uint32_t portrait_height(double width) { return static_cast<std::uint32_t>(std::round(width * 4.0 / 3.0)); }

}  // namespace

std::string normalise_camera_shape(std::string_view shape) {
  if (shape == "portrait" || shape == "rounded") return std::string(shape);
  return "circle";
}

std::uint32_t clamp_bubble_width(std::uint32_t size) { return std::clamp(size, kMinBubbleSize, kMaxBubbleSize); }

BubbleSize bubble_size(std::uint32_t camera_size, std::string_view shape) {
  // Clamping comes before the height is derived, so a stored 50 with "portrait" gives 96 x 128.
  const std::uint32_t width = clamp_bubble_width(camera_size);
  return {width, shape == "portrait" ? portrait_height(width) : width};
}

BubblePoint bubble_open_position(const std::optional<BubblePoint>& saved, const capture::Region& work,
                                 BubbleSize size) {
  const double max_x = work.x + work.width - size.width;
  const double max_y = work.y + work.height - size.height;
  if (saved) return {clamp_from(saved->x, work.x, max_x), clamp_from(saved->y, work.y, max_y)};
  // The inset gives way in a tight work area: 330 points wide with a 320 bubble, max_x lies 10
  // past the left edge, so the bubble opens at 10 instead of 28.
  return {clamp_from(work.x + kBubbleHomeInset, work.x, max_x),
          clamp_from(work.y + work.height - size.height - kBubbleHomeInset, work.y, max_y)};
}

BubbleFrame fit_bubble_into(const capture::Region& area, std::uint32_t camera_size, std::string_view shape) {
  const double s = clamp_bubble_width(camera_size);
  const double wa = std::max(area.width - 2 * kPinInset, kPinFloor);
  const double ha = std::max(area.height - 2 * kPinInset, kPinFloor);
  BubbleFrame out;
  if (shape == "portrait") {
    const double width = std::min({s, wa, ha * 3.0 / 4.0});
    // The height comes from the unrounded width: a height allowance of 250 gives 187.5, stored as
    // 188, and a height of 250. Starting from 188 would give 251, more than the allowance.
    out.size = {static_cast<std::uint32_t>(std::round(width)), portrait_height(width)};
  } else {
    const auto side = static_cast<std::uint32_t>(std::round(std::min({s, wa, ha})));
    out.size = {side, side};
  }
  out.at = {area.x + kPinInset, area.y + area.height - out.size.height - kPinInset};
  return out;
}

std::optional<BubblePoint> hold_bubble_inside(BubblePoint p, const capture::Region& area, double width, double height) {
  const BubblePoint c{clamp_from(p.x, area.x, area.x + area.width - width),
                      clamp_from(p.y, area.y, area.y + area.height - height)};
  if (std::abs(c.x - p.x) <= 0.5 && std::abs(c.y - p.y) <= 0.5) return std::nullopt;
  return c;
}

shell::WindowShape bubble_window_shape(BubbleSize size, std::string_view shape) {
  const double w = size.width;
  const double h = size.height;
  // The rounded corner grows with the width (320 gives 45); the portrait corner does not.
  shell::WindowShape out = shape == "rounded"    ? shell::rounded_shape(0, 0, w, h, std::round(w * 0.14))
                           : shape == "portrait" ? shell::rounded_shape(0, 0, w, h, 18)
                                                 : shell::ellipse_shape(w, h);
  out.only_without_compositor = true;
  return out;
}

}  // namespace klavora::app
