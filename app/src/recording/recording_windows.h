#pragma once
// The windows around a recording as the recording control opens and closes them: the toolbar, the
// frame around a recorded area and the countdown. `RecordingWindows` is the extension point (chosen
// in the composition root); the free functions are what the recording control calls.
#include <cstdint>
#include <memory>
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

class RecordingWindows {
 public:
  virtual ~RecordingWindows() = default;
  // The toolbar (600 x 56, centred at the bottom of the work area, 18 points above its edge). An open
  // toolbar is left as it is. The error is the shell's text.
  virtual Result<void> open_toolbar() = 0;
  virtual void close_toolbar() = 0;
  // The click-through frame 2 points around the area. An open frame stays where it is; a failure is
  // logged ("recording frame failed to open").
  virtual void open_frame(const capture::Region& region) = 0;
  virtual void close_frame() = 0;
  // The countdown (480 x 480, titled "Recording in 3"), centred on the region or, without one, on the
  // work area. An open countdown is closed and built anew. The error is the work-area error or the
  // shell's text.
  virtual Result<void> open_countdown(const std::optional<capture::Region>& region) = 0;
  virtual void close_countdown() = 0;
};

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
