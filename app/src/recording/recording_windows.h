#pragma once
// The windows around a recording as the recording control opens and closes them: the toolbar, the
// frame around a recorded area and the countdown. `RecordingWindows` (core/extensions.h) is the extension
// point chosen in the composition root; the free functions are what the recording control calls.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/extensions.h"
#include "klavora/base/result.h"
#include "klavora/capture/types.h"

namespace klavora::app {

class App;
struct AppState;

inline constexpr const char* kToolbarWindow = "toolbar";
inline constexpr const char* kFrameWindow = "frame";
inline constexpr const char* kCountdownWindow = "countdown";
inline constexpr const char* kCameraWindow = "camera";

// The windows as the shell's web-view windows of the program's own pages.
std::unique_ptr<RecordingWindows> make_page_recording_windows(App& app);

// What the recording control calls: the chosen RecordingWindows of the App.
Result<void> open_toolbar(App& app);
void close_toolbar(App& app);
void open_rec_frame(App& app, const capture::Region& region);
void close_rec_frame(App& app);
Result<void> open_countdown(App& app, const std::optional<capture::Region>& region);
void close_countdown(App& app);

// Drops the recording waiting for its countdown, closes the countdown and the frame, releases the
// camera bubble's area and sends "app_countdown_cancelled".
void cancel_countdown(App& app);

// Closes the camera bubble window when it exists (the chosen CameraBubble).
void close_camera(App& app);

// The X window id of the program's own camera bubble (titled "Camera") among the backend's windows.
std::optional<std::uint32_t> camera_window_id(AppState& state);

// Moves the camera bubble into the recording area (blocking; the chosen CameraBubble).
void pin_camera_into(App& app, const capture::Region& region);

}  // namespace klavora::app
