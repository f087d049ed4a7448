// The pointer as X11 reports it: one XCB connection per track, opened on the sampler thread; the
// root window's pointer position divided by the desktop's point scale, and the left and right buttons.
#include <xcb/xcb.h>

#include <cstdlib>

#include "klavora/capture/gdk_scale.h"
#include "recording/cursor_track.h"

namespace klavora::app {
namespace {

class X11Pointer final : public PointerSource {
 public:
  X11Pointer() {
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (!connection_ || xcb_connection_has_error(connection_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
    if (it.rem > 0) root_ = it.data->root;
    scale_ = capture::gdk_scale();
    if (scale_ < 1) scale_ = 1;
  }

  ~X11Pointer() override {
    if (connection_) xcb_disconnect(connection_);
  }

  std::optional<PointerState> read() override {
    if (!connection_ || root_ == XCB_NONE || xcb_connection_has_error(connection_)) return std::nullopt;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!reply) return std::nullopt;
    PointerState state;
    state.x = static_cast<double>(reply->root_x) / scale_;
    state.y = static_cast<double>(reply->root_y) / scale_;
    // The left button, or else the right one; other buttons are not looked at.
    state.button_down = (reply->mask & (XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_3)) != 0;
    std::free(reply);
    return state;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  int scale_ = 1;
};

}  // namespace

std::unique_ptr<PointerSource> x11_pointer_source() { return std::make_unique<X11Pointer>(); }

}  // namespace klavora::app
