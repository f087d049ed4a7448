#pragma once
// What the X server offers for capture: displays from randr monitors, and top-level windows in stacking
// order (frontmost first) with their titles, application identifiers and frames.
#include <cstdint>
#include <vector>

#include "klavora/capture/plan.h"
#include "x11/connection.h"

namespace klavora::capture::x11 {

enum class Flavour {
  listing,  // on-screen windows only
  capture,  // every window, on screen or not
};

// The property a window of ours carries when it is to be left out of every capture of the screen (set
// by the shell for content-protected windows; the same name as the shell's kContentProtectedProperty).
inline constexpr const char* kContentProtectedProperty = "_KLAVORA_CONTENT_PROTECTED";

struct Monitor {
  std::uint32_t id = 0;
  bool primary = false;
  PixelRect pixels;
};

// Displays from monitors: points are pixels divided by `scale`. The main display is the primary monitor,
// else the one at the desktop's origin, else the first.
std::vector<ContentDisplay> displays_from_monitors(const std::vector<Monitor>& monitors, int scale);

CaptureResult<std::vector<ContentDisplay>> read_displays(Connection& conn);
CaptureResult<std::vector<ContentWindow>> read_windows(Connection& conn, Flavour flavour);
CaptureResult<ShareableContent> read_content(Connection& conn, Flavour flavour);

}  // namespace klavora::capture::x11
