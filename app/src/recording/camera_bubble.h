#pragma once
// The camera bubble: the small always-on-top window "camera" whose page shows the user's camera, so
// that a recording can include the presenter. `CameraBubble` (core/extensions.h) is the extension point
// chosen in the composition root; the page implementation sizes and places the window from the settings, keeps it
// inside a recording area and remembers where the user leaves it.
#include <memory>
#include <optional>

#include "core/extensions.h"
#include "klavora/base/result.h"
#include "klavora/capture/types.h"
#include "klavora/shell/shell.h"
#include "recording/camera_geometry.h"

namespace klavora::app {

class App;

std::unique_ptr<CameraBubble> make_page_camera_bubble(App& app);

// What the bubble's window is opened with: "index.html#camera&shape=<shape>" and, only with a device,
// "&device=<device>", both percent-encoded.
std::string camera_page_url(std::string_view shape, const std::optional<std::string>& device);

}  // namespace klavora::app
