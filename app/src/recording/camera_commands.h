#pragma once
// The front end's commands for the camera bubble: on and off, size, shape, and the recording area it
// is kept inside.
#include "core/command_args.h"
#include "klavora/base/result.h"

namespace klavora::app {

class App;

// What `set_camera` answers when the system does not let the program open a camera.
inline constexpr const char* kCameraOff =
    "Camera access is off for Klavora. Your user needs to be allowed to open the camera (usually through the "
    "video group).";

// `on`: opens the bubble (after checking the camera access) or closes it, stores `camera_on`, sends
// "app_camera_toggled" and broadcasts. Blocking (the access may be asked for).
Result<Json> set_camera_command(App& app, const Args& args);
// `size`: stores the width (96..480) and re-sizes the bubble, or fits it into the recording area
// again while one is set. Never fails.
Result<Json> resize_camera_command(App& app, const Args& args);
// `shape`: stores the normalised shape, sends it to the bubble and re-sizes it (or fits it into the
// recording area). Never fails.
Result<Json> set_camera_shape_command(App& app, const Args& args);
// `region` (overlay coordinates, or null): stores the recording area and, with the bubble on, moves
// the bubble into it and waits until it is there. Blocking.
Result<Json> pin_camera_command(App& app, const Args& args);

}  // namespace klavora::app
