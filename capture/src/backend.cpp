/*
 * Binds the capture interface to its X11 implementation; each call makes a new backend that the
 * caller alone owns.
 */
#include "klavora/capture/backend.h"

#include "x11/backend.h"

namespace klavora::capture {

CaptureResult<std::unique_ptr<CaptureBackend>> backend() {
  return std::unique_ptr<CaptureBackend>(std::make_unique<x11::X11Backend>());
}

std::string permission_needed_text() {
  return "Screen capture needs an X11 session: log in to an X11 (Xorg) desktop session, then relaunch Klavora.";
}

}  // namespace klavora::capture
