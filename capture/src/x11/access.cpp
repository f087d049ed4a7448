/*
 * Decides whether the screen can be captured, and opens the connection for it. open_for_capture
 * stops once the display is open, while check_access goes on to a real grab and keeps the reason
 * of a refusal.
 */
#include "x11/access.h"

#include <cstdlib>
#include <cstring>

namespace klavora::capture::x11 {

// An unset variable counts as no Wayland session; the comparison is exact and case-sensitive.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && std::strcmp(type, "wayland") == 0;
}

CaptureResult<std::unique_ptr<Connection>> open_for_capture() {
  if (wayland_session()) return fail(CaptureError::permission_denied());
  auto conn = Connection::open();
  // The connection's own message is dropped here; check_access passes it on as the reason.
  if (!conn) return fail(CaptureError::permission_denied());
  return conn;
}

AccessCheck check_access() {
  if (wayland_session()) return {PermissionStatus::denied, "wayland session"};
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {PermissionStatus::denied, "no X display"};
  auto conn = Connection::open();
  if (!conn) return {PermissionStatus::denied, conn.error().text()};
  xcb_connection_t* c = (*conn)->raw();
  xcb_generic_error_t* raw_error = nullptr;
  // One pixel at the root's top left corner, all planes; the call waits for the server's answer.
  Owned<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, (*conn)->root(), 0, 0, 1, 1, ~0u), &raw_error));
  // xcb leaves the error to the caller to free. It can be null even without an image, which
  // describe handles.
  Owned<xcb_generic_error_t> error(raw_error);
  if (!image) return {PermissionStatus::denied, "probe grab failed: " + describe(error.get())};
  return {PermissionStatus::granted, {}};
}

}  // namespace klavora::capture::x11
