#pragma once
// The camera bubble: the small always-on-top window "camera" whose page shows the user's camera, so
// that a recording can include the presenter. `CameraBubble` is the extension point chosen in the
// composition root; the page implementation sizes and places the window from the settings, keeps it
// inside a recording area and remembers where the user leaves it.
#include <memory>
#include <optional>

#include "klavora/base/result.h"
#include "klavora/capture/types.h"
#include "klavora/shell/shell.h"
#include "recording/camera_geometry.h"

namespace klavora::app {

class App;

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

std::unique_ptr<CameraBubble> make_page_camera_bubble(App& app);

// What the bubble's window is opened with: "index.html#camera&shape=<shape>" and, only with a device,
// "&device=<device>", both percent-encoded.
std::string camera_page_url(std::string_view shape, const std::optional<std::string>& device);

}  // namespace klavora::app
