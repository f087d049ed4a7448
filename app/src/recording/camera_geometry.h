#pragma once
// Where the camera bubble goes and how big it is: pure arithmetic in logical points (global
// coordinates, origin at the primary display's top-left corner), shared by the bubble's window code,
// its commands and the window-event hook.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/extensions.h"
#include "klavora/capture/types.h"
#include "klavora/shell/window_shape.h"

namespace klavora::app {

inline constexpr std::uint32_t kMinBubbleSize = 96;
inline constexpr std::uint32_t kMaxBubbleSize = 480;
// Without a saved position the bubble sits this far in from the work area's left and bottom edges.
inline constexpr double kBubbleHomeInset = 28;
// Inside a recording area: the inset from the area's left and bottom edges, and the smallest
// allowance the fit gives the bubble.
inline constexpr double kPinInset = 16;
inline constexpr double kPinFloor = 64;

// A bubble's size and top-left corner.
struct BubbleFrame {
  BubbleSize size;
  BubblePoint at;
  bool operator==(const BubbleFrame&) const = default;
};

// "portrait" and "rounded" stay; anything else (other texts, other letter case, "") is "circle".
std::string normalise_camera_shape(std::string_view shape);

// A width held to 96..480.
std::uint32_t clamp_bubble_width(std::uint32_t size);

// The window's size from the settings: the clamped width, and a height 4/3 of it for "portrait"
// exactly (halves away from zero), the width for any other shape text.
BubbleSize bubble_size(std::uint32_t camera_size, std::string_view shape);

// Where a new bubble opens in the work area: the saved position pulled inside it, or 28 points in from
// its left and bottom edges. A work area smaller than the bubble keeps the bubble at its top-left.
BubblePoint bubble_open_position(const std::optional<BubblePoint>& saved, const capture::Region& work, BubbleSize size);

// The bubble fitted into a recording area: no wider than the size setting allows nor than the area
// less 32 points (at least 64), a portrait bubble no wider than 3/4 of that height allowance; its
// bottom-left corner 16 points in from the area's bottom-left corner.
BubbleFrame fit_bubble_into(const capture::Region& area, std::uint32_t camera_size, std::string_view shape);

// A bubble of this size dragged to `p` while a recording area is set: none when `p` is within half a
// point of the allowed range (the move stands), otherwise the nearest allowed point. An area smaller
// than the bubble holds it at the area's left or top edge.
std::optional<BubblePoint> hold_bubble_inside(BubblePoint p, const capture::Region& area, double width, double height);

// The part of the bubble's window that shows where no compositing manager runs (with one, the page's
// own transparency does it): the disc of a circle, the 14 % corners of a rounded square, the 18-point
// corners of a portrait.
shell::WindowShape bubble_window_shape(BubbleSize size, std::string_view shape);

}  // namespace klavora::app
