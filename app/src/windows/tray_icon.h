#pragma once
#include <string>

namespace klavora::app {

// The tray glyph, 44 x 44 PNG (RGBA): three concentric half-rings over a bar, a pointer arrow below,
// black on a transparent ground.
std::string tray_icon_png();

}  // namespace klavora::app
