#pragma once
// The capture plan: turns a target and the scale rule into what is captured (a display with some windows
// left out, or one window by itself), the exact pixel size of the frames, and, for an area, the source
// rectangle. Plans are pure functions of a snapshot of the screen's content, made afresh before every
// screenshot and every recording segment.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klavora/capture/error.h"
#include "klavora/capture/types.h"

namespace klavora::capture {

// A rectangle of the desktop in pixels (the X root window's coordinates).
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct ContentDisplay {
  DisplayInfo info;
  PixelRect pixels;
};

struct ContentWindow {
  WindowInfo info;
  PixelRect pixels;             // the window's outer rectangle
  std::uint32_t top_level = 0;  // the root child that holds it (the window manager's frame, or itself)
  float scale = 1.0f;           // point-to-pixel scale of the display it is on
  // The window asks to be left out of every capture of the screen (the shell's content-protected
  // windows, such as the teleprompter), whatever the lists of a plan say.
  bool content_protected = false;
};

// One snapshot of what can be captured: displays, and windows frontmost first.
struct ShareableContent {
  std::vector<ContentDisplay> displays;
  std::vector<ContentWindow> windows;
};

// What is captured.
struct ContentFilter {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  std::uint32_t id = 0;  // the display id or the window id
  // Top-level windows whose pixels are replaced by what lies below them (display and area captures).
  std::vector<std::uint32_t> excluded_top_levels;
  bool operator==(const ContentFilter&) const = default;
};

struct CapturePlan {
  ContentFilter filter;
  std::uint32_t width = 0;            // frame width in pixels: even, at least 2
  std::uint32_t height = 0;           // frame height in pixels: even, at least 2
  std::optional<Region> source_rect;  // the area in its display's points, for an area target
  PixelRect source_pixels;            // where the frames come from, in desktop pixels
  double scale = 1.0;                 // the point-to-pixel factor the size was worked out with
};

CaptureResult<const ContentDisplay*> find_display(const ShareableContent& content, std::uint32_t id);
CaptureResult<const ContentWindow*> find_window(const ShareableContent& content, std::uint32_t id);

// The display left without the windows of the excluded applications (matched by identifier, exactly),
// except the windows whose ids are included, and always without the content-protected windows. With no
// application matched and no window protected nothing is left out.
ContentFilter display_filter(const ShareableContent& content, const ContentDisplay& display,
                             const std::vector<std::string>& exclude_bundle_ids,
                             const std::vector<std::uint32_t>& include_window_ids);

CaptureResult<CapturePlan> plan(const ShareableContent& content, const CaptureTarget& target, const ScaleMode& scale,
                                const std::vector<std::string>& exclude_bundle_ids,
                                const std::vector<std::uint32_t>& include_window_ids);

// Pixel size of a content of w x h points at point-to-pixel factor `factor` (factors not above 0 count as 1).
std::pair<std::uint32_t, std::uint32_t> pixel_size(double width_pt, double height_pt, double factor,
                                                   const ScaleMode& scale);
// One raw pixel value as a frame dimension: rounded half away from zero, clamped to u32, made even, at least 2.
std::uint32_t pixel_count(double raw);

}  // namespace klavora::capture
