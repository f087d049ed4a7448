#pragma once
// A moving picture on the test display: a window of this process over the whole screen, repainted by a
// thread about 60 times a second. Its brightness follows a triangle wave (2 s period) and a white bar
// sweeps across it, so every frame differs from the one before. A marker mode paints it white or black at
// once (and holds), for lining the picture up with the sound.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include <xcb/xcb.h>

namespace klavora::capture::test {

class ScreenPattern {
 public:
  ScreenPattern();  // on the display named by DISPLAY
  ~ScreenPattern();
  ScreenPattern(const ScreenPattern&) = delete;
  ScreenPattern& operator=(const ScreenPattern&) = delete;

  bool ok() const { return window_ != 0; }
  std::uint32_t window() const { return window_; }
  // Paints the whole window in one grey level now (and keeps it), or goes back to moving (none). Returns
  // once the X server has done it.
  void set_marker(std::optional<std::uint8_t> level);

 private:
  void paint_locked(double seconds);
  void fill_locked(std::uint8_t level, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h);
  void loop();

  xcb_connection_t* conn_ = nullptr;
  std::uint32_t window_ = 0;
  std::uint32_t gc_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::mutex mutex_;
  std::optional<std::uint8_t> marker_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace klavora::capture::test
