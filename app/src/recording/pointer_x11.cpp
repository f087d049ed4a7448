// The pointer as X11 reports it: one XCB connection per track, opened on the sampler thread; the
// root window's pointer position in desktop points (divided by the desktop's point scale, measured
// from the primary monitor's top-left corner, like every window and display the program places or
// records), and the left and right buttons.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <utility>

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
    if (root_ != XCB_NONE) read_origin();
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
    state.x = static_cast<double>(reply->root_x - origin_x_) / scale_;
    state.y = static_cast<double>(reply->root_y - origin_y_) / scale_;
    // The left button, or else the right one; other buttons are not looked at.
    state.button_down = (reply->mask & (XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_3)) != 0;
    std::free(reply);
    return state;
  }

 private:
  // The primary monitor's top-left corner in root pixels: the monitor flagged primary, else the one at
  // the root origin, else the first; the root origin without RandR monitors.
  void read_origin() {
    auto version = xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr);
    const bool monitors = version && (version->major_version > 1 || version->minor_version >= 5);
    std::free(version);
    if (!monitors) return;
    auto reply = xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr);
    if (!reply) return;
    std::optional<std::pair<int, int>> primary, at_origin, first;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
      const auto* m = it.data;
      if (m->width == 0 || m->height == 0) continue;
      const std::pair<int, int> corner{m->x, m->y};
      if (!first) first = corner;
      if (m->primary && !primary) primary = corner;
      if (m->x == 0 && m->y == 0 && !at_origin) at_origin = corner;
    }
    std::free(reply);
    const auto origin = primary ? primary : at_origin ? at_origin : first;
    if (!origin) return;
    origin_x_ = origin->first;
    origin_y_ = origin->second;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  int scale_ = 1;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

}  // namespace

std::unique_ptr<PointerSource> x11_pointer_source() { return std::make_unique<X11Pointer>(); }

}  // namespace klavora::app
