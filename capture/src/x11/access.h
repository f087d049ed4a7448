#pragma once
// Screen capture on X11 needs no permission: it works when the X display opens and a probe grab of the
// screen succeeds. It does not work in a Wayland session, where the X server (Xwayland) sees only the
// windows of X clients.
#include <memory>
#include <string>

#include "klavora/capture/error.h"
#include "klavora/capture/types.h"
#include "x11/connection.h"

namespace klavora::capture::x11 {

struct AccessCheck {
  PermissionStatus status = PermissionStatus::denied;
  std::string reason;  // why it is denied; empty when granted
};

bool wayland_session();

// Opens the X display for capture; PermissionDenied in a Wayland session or without a reachable display.
CaptureResult<std::unique_ptr<Connection>> open_for_capture();

// Opens the display and grabs one pixel of the screen.
AccessCheck check_access();

}  // namespace klavora::capture::x11
