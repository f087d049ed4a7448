// Idle time from the X screen saver extension.
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "update/quiet_moment.h"

namespace klavora::app::auto_update {

// Each call opens its own connection and closes it again. An empty result means no time could be
// read, which quiet_moment counts as an active user.
std::optional<double> x11_idle_seconds() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    // xcb_connect reports failure through a connection object that still has to be released.
    if (c) xcb_disconnect(c);
    return std::nullopt;
  }
  std::optional<double> seconds;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the display's default screen: number 1 takes one step from the first root.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) {
    auto cookie = xcb_screensaver_query_info(c, it.data->root);
    if (auto* reply = xcb_screensaver_query_info_reply(c, cookie, nullptr)) {
      // Milliseconds to seconds: 2500 becomes 2.5.
      seconds = reply->ms_since_user_input / 1000.0;
      std::free(reply);
    }
  }
  xcb_disconnect(c);
  return seconds;
}

}  // namespace klavora::app::auto_update
