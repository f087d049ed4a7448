#pragma once
// The program's extension points: narrow interfaces the features call instead of reaching for a
// window or a feature that may not be part of the build. The composition root (compose_extensions in
// wiring/commands.cpp, next to the command table) picks one implementation of each, once, when the App
// is made; tests pass their own. The program's own implementations are in recording/recording_windows.h,
// recording/camera_bubble.h and annotator/annotator_window.h; recording/cursor_track.h,
// library/service_calls.h and update/auto_update.h read the other three, each with its own default
// when one is left empty.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"
#include "klavora/capture/types.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

// The windows around a recording: the toolbar, the frame around a recorded area, the countdown.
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

// The camera bubble's size and top-left corner, in logical points (recording/camera_geometry.h works
// them out).
struct BubbleSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const BubbleSize&) const = default;
};

struct BubblePoint {
  double x = 0;
  double y = 0;
  bool operator==(const BubblePoint&) const = default;
};

// The camera bubble: the small always-on-top window "camera" that shows the user's camera.
class CameraBubble {
 public:
  virtual ~CameraBubble() = default;
  // Opens the bubble from the settings, or, when it is open, re-sizes it in place and sends it the
  // device and shape again. The error is the work area's or the shell's text.
  virtual Result<void> open() = 0;
  // Closes the bubble's window when it exists.
  virtual void close() = 0;
  // Sets the open bubble's size and, when given, its position, on the main thread without waiting.
  virtual void apply_frame(BubbleSize size, std::optional<BubblePoint> at) = 0;
  // Moves the bubble into the recording area and checks where it landed (blocking, up to about a
  // second; never on the main thread).
  virtual void pin_into(const capture::Region& region) = 0;
  // A selection or countdown was cancelled: forgets the recording area and, when the bubble was on,
  // closes it and tells the windows.
  virtual void release_on_cancel() = 0;
  // An event of one of the program's windows (main thread): the bubble's moves are remembered, or held
  // inside the recording area while one is set.
  virtual void on_window_event(const shell::WindowEventInfo& event) = 0;
};

// What happens to a new screenshot after it was added to the library: the annotator opens on it when
// the `annotate_after_shot` setting is on.
class AnnotatorHook {
 public:
  virtual ~AnnotatorHook() = default;
  virtual void after_screenshot(const CaptureItem& item) = 0;
};

// One reading of the pointer: its position in global screen points and whether the left or the right
// button is down.
struct PointerState {
  double x = 0;
  double y = 0;
  bool button_down = false;
};

// Where the sampler reads the pointer from. Made on the sampler thread, used only there.
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  // None when the pointer cannot be read right now (that tick takes no sample).
  virtual std::optional<PointerState> read() = 0;
};

using PointerSourceFactory = std::function<std::unique_ptr<PointerSource>()>;

// Shows the user a notice (title and one line) for a while. The program's is the notice card
// (windows/hud.h); it lets code in core/, which cannot reach the windows, tell the user something
// (that settings.json cannot be saved).
using NoticeSink =
    std::function<void(App& app, const std::string& title, const std::string& body, std::uint64_t duration_ms)>;

}  // namespace klavora::app

namespace klavora::app::library {

// The account's access token when the credentials for a service call are the account's own (a
// bearer token); none for a client key, no credentials, or a sign-in that could not be renewed.
// The App's extension `rename_bearer` is one; when empty, the account services' own is used.
using BearerSource = std::function<std::optional<std::string>(App& app)>;

}  // namespace klavora::app::library

namespace klavora::app::auto_update {

// Seconds since the last user input, or nothing when they can't be read.
using IdleSeconds = std::function<std::optional<double>()>;

// The automatic update's pace.
struct Timing {
  std::chrono::milliseconds first_wait{std::chrono::seconds(90)};
  std::chrono::milliseconds every{std::chrono::hours(6)};  // from the end of one check to the next
  std::chrono::milliseconds quiet_poll{std::chrono::seconds(60)};
  double idle_needed_s = 300.0;
  std::chrono::milliseconds announce_delay{std::chrono::seconds(3)};
  // The user's idle time; none: the X screen saver's (update/quiet_moment.h: x11_idle_seconds).
  IdleSeconds idle;
};

}  // namespace klavora::app::auto_update

namespace klavora::app {

struct Extensions {
  std::unique_ptr<RecordingWindows> recording_windows;
  std::unique_ptr<CameraBubble> camera_bubble;
  std::unique_ptr<AnnotatorHook> annotator;
  // Where each new pointer track reads the pointer; none: the X11 pointer.
  PointerSourceFactory pointer_source;
  // The credentials of a share page's rename; none: the account services' own.
  library::BearerSource rename_bearer;
  // The automatic update's pace (the product's unless the composition root or a test sets another
  // before start-up).
  auto_update::Timing update_pace;
  // Where core/ shows a notice; none: it is only logged.
  NoticeSink notice;
};

}  // namespace klavora::app
