#pragma once
// A window leaving the screen, followed on an X connection of its own (from any thread but the main
// one, which closes the window). Closing a window only asks for it to go: the toolkit destroys it when
// the main loop next runs, a window manager then takes its frame away when it gets to it, and without a
// compositing manager what lay under it shows again only once it has been painted again (by the X
// server, the windows there or their programs). Until all of that has happened the screen still holds
// the window's last picture, and a screenshot taken then holds it too.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace klavora::shell {

class ScreenLeave {
 public:
  // Follows the X window `xid` on `display` from now on: the window that holds it on the root (itself,
  // or a window manager's frame around it) and what is painted on the screen where that stands. None
  // when the window is not on the screen (unmapped, or gone already) or the display cannot be reached:
  // there is nothing to wait for then.
  static std::unique_ptr<ScreenLeave> follow(const std::string& display, std::uint32_t xid);
  ~ScreenLeave();
  ScreenLeave(const ScreenLeave&) = delete;
  ScreenLeave& operator=(const ScreenLeave&) = delete;

  // Once the window was asked to go: waits until the window holding it on the root is unmapped or
  // destroyed and everything it covered on the screen has been painted since, but where windows over it
  // stay. False when `deadline` came first.
  bool wait(std::chrono::steady_clock::time_point deadline);

 private:
  struct Box {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1), root pixels
  };
  ScreenLeave() = default;
  // Follows `window` as the one that stands on the root: its unmap, destroy, moves, and a frame
  // put around it later.
  bool take_top(std::uint32_t window);
  void place(int x, int y, int width, int height, int border);
  void heard(const void* event);  // an xcb_generic_event_t
  void left();
  // Takes what `window` covers (if it is on the screen) out of what is to be painted again.
  void covered_by(std::uint32_t window);
  // Takes `box` out of what is to be painted again.
  void painted(const Box& box);

  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  Box screen_{0, 0, 0, 0};
  std::uint32_t top_ = 0;
  bool on_screen_ = false;
  Box place_{0, 0, 0, 0};             // where the top window stands, on the screen
  std::uint8_t damage_event_ = 0;     // the Damage extension's first event; 0 without it
  bool shape_ = false;                // the server has the Shape extension
  std::vector<std::uint32_t> below_;  // the root's children under the top window when following began
  bool gone_ = false;
  std::vector<Box> unpainted_;  // of the place it left, what nothing has painted since
};

}  // namespace klavora::shell
