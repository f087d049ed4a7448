#pragma once
// The windows around a recording as the recording control opens and closes them: the toolbar, the
// frame around a recorded area, the countdown, and the camera bubble's part in a recording.
//
// The definitions are weak: the windows module's own versions (same names and signatures) take
// their place when they are linked in.
#include <cstdint>
#include <optional>

#include "klavora/base/result.h"
#include "klavora/capture/types.h"

namespace klavora::app {

class App;
struct AppState;

inline constexpr const char* kToolbarWindow = "toolbar";
inline constexpr const char* kFrameWindow = "frame";
inline constexpr const char* kCountdownWindow = "countdown";
inline constexpr const char* kCameraWindow = "camera";

// The toolbar (600 x 56, centred at the bottom of the work area, 18 points above its edge). An open
// toolbar is left as it is. The error is the shell's text.
Result<void> open_toolbar(App& app);
void close_toolbar(App& app);

// The click-through frame 2 points around the area. An open frame stays where it is; a failure is
// logged ("recording frame failed to open").
void open_rec_frame(App& app, const capture::Region& region);
void close_rec_frame(App& app);

// The countdown (480 x 480, titled "Recording in 3"), centred on the region or, without one, on the
// work area. An open countdown is closed and built anew. The error is the work-area error or the
// shell's text.
Result<void> open_countdown(App& app, const std::optional<capture::Region>& region);
void close_countdown(App& app);

// Drops the recording waiting for its countdown, closes the countdown and the frame, releases the
// camera bubble's area and sends "app_countdown_cancelled".
void cancel_countdown(App& app);

// Closes the camera bubble window when it exists.
void close_camera(App& app);

// The X window id of the program's own camera bubble (titled "Camera") among the backend's windows.
std::optional<std::uint32_t> camera_window_id(AppState& state);

// Moves the camera bubble into the recording area (blocking). Until the camera bubble's placement is
// part of the build this does nothing.
void pin_camera_into(App& app, const capture::Region& region);

}  // namespace klavora::app
