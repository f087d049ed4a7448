#pragma once
// Top-level windows of the X display as they are mapped, seen from X events by a thread of the watch's
// own: a test that checks a window which may be short-lived (a countdown, a notice card) makes the
// watch before the action that shows the window; the map and the window's place are read when the map
// happens, however busy the test or the machine is, instead of by polling the window tree.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace klavora::testing {

class WindowMapWatch {
 public:
  // A window as it was while mapped: its X id, its WM_WINDOW_ROLE, its place on the root and size.
  struct Seen {
    std::uint32_t id = 0;
    std::string role;
    int x = 0, y = 0, width = 0, height = 0;
    int maps = 0;  // times it was mapped since the watch began
    bool mapped = false;
    // When the watch saw its last map and, once it went, its unmap.
    std::chrono::steady_clock::time_point mapped_at{}, unmapped_at{};
  };

  // Watches the display named by DISPLAY from now on.
  WindowMapWatch();
  ~WindowMapWatch();
  WindowMapWatch(const WindowMapWatch&) = delete;
  WindowMapWatch& operator=(const WindowMapWatch&) = delete;
  bool ok() const { return conn_ != nullptr; }

  // Waits until the window `id` is unmapped or destroyed after its last map; the window as it was then,
  // or none when that did not happen within the deadline.
  std::optional<Seen> wait_for_unmap(std::uint32_t id, std::chrono::milliseconds deadline);

  // Every window with this role seen mapped since the watch began, in the order of their first map.
  std::vector<Seen> mapped_with_role(const std::string& role);

  // Waits until a window with this role has been mapped since the watch began and `accept` (if given)
  // holds for it as it was at its map or at a change of place or size while it stayed mapped. The
  // window as it was when accepted; otherwise none, and `last` (if given) gets the last state of a
  // window of that role seen mapped, for the failure's message.
  std::optional<Seen> wait_for_map(const std::string& role, std::chrono::milliseconds deadline,
                                   const std::function<bool(const Seen&)>& accept = {}, Seen* last = nullptr);

 private:
  void run();
  void follow(std::uint32_t window);
  void on_mapped(std::uint32_t window);
  void on_configured(std::uint32_t window);
  void on_unmapped(std::uint32_t window);

  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t role_atom_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, Seen> windows_;  // by X id
  // Each state of a window with a role while it was mapped, in order.
  std::vector<Seen> states_;
  std::thread thread_;
};

std::ostream& operator<<(std::ostream& os, const WindowMapWatch::Seen& seen);

}  // namespace klavora::testing
