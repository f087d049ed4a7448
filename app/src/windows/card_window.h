#pragma once
// A floating card window: a small page that floats over everything else, as the notice card, the
// recording toolbar, frame and countdown and the camera bubble do.
#include <string>

#include "klavora/shell/shell.h"

namespace klavora::app {

// The options of a floating card: no shadow, no decorations, a fixed size, a transparent background,
// kept on top of other windows, not focused when it shows, on every workspace. Callers add the size,
// place and shape, and change what differs for their window.
shell::WindowOptions floating_card_window(std::string label, std::string url, std::string title);

}  // namespace klavora::app
