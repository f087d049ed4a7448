#pragma once
// The camera bubble's part in a recording, as an extension point chosen in the composition root.
// Until the bubble's own placement is part of the build, the page implementation closes its window
// and leaves it where it is.
#include <memory>

#include "klavora/capture/types.h"

namespace klavora::app {

class App;

class CameraBubble {
 public:
  virtual ~CameraBubble() = default;
  // Closes the bubble's window when it exists.
  virtual void close() = 0;
  // Moves the bubble into the recording area (blocking).
  virtual void pin_into(const capture::Region& region) = 0;
  // A selection or countdown was cancelled: forgets the recording area and, when the bubble was on,
  // closes it and tells the windows.
  virtual void release_on_cancel() = 0;
};

std::unique_ptr<CameraBubble> make_page_camera_bubble(App& app);

}  // namespace klavora::app
