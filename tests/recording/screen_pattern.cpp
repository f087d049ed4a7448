/*
 * Paints a full-screen window from a background thread, over one X connection shared with the
 * calling thread. The constructor connects, creates the window and starts the thread; if
 * connecting fails it returns early, leaving the window id 0 and no thread. The mutex guards the
 * marker and keeps a colour change and its fill together, so the _locked methods need it held.
 */
#include "screen_pattern.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace klavora::capture::test {

ScreenPattern::ScreenPattern() {
  conn_ = xcb_connect(nullptr, nullptr);
  if (!conn_ || xcb_connection_has_error(conn_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  width_ = screen->width_in_pixels;
  height_ = screen->height_in_pixels;
  window_ = xcb_generate_id(conn_);
  // Values follow the order of the mask bits: back pixel, then override-redirect, which keeps a
  // window manager from placing or framing the window.
  const std::uint32_t values[] = {screen->black_pixel, 1};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width_, height_, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  gc_ = xcb_generate_id(conn_);
  xcb_create_gc(conn_, gc_, window_, 0, nullptr);
  xcb_map_window(conn_, window_);
  // The server handles a client's requests in order, so this reply means the map request was
  // processed.
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  thread_ = std::thread([this] { loop(); });
}

ScreenPattern::~ScreenPattern() {
  stop_ = true;
  // The thread draws over the connection, so it has to end before the disconnect.
  if (thread_.joinable()) thread_.join();
  if (conn_) xcb_disconnect(conn_);
}

void ScreenPattern::fill_locked(std::uint8_t level, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  const std::uint32_t pixel = (std::uint32_t(level) << 16) | (std::uint32_t(level) << 8) | level;
  xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &pixel);
  xcb_rectangle_t rect{x, y, w, h};
  xcb_poly_fill_rectangle(conn_, window_, gc_, 1, &rect);
}

void ScreenPattern::paint_locked(double seconds) {
  if (marker_) {
    fill_locked(*marker_, 0, 0, width_, height_);
    return;
  }
  const double phase = std::fmod(seconds, 2.0) / 2.0;  // 0..1
  const double tri = phase < 0.5 ? phase * 2 : 2 - phase * 2;
  // Runs from 30 to 200 and back: at 0.5 s phase is 0.25, tri is 0.5 and the level 115.
  fill_locked(static_cast<std::uint8_t>(30 + tri * 170), 0, 0, width_, height_);
  const int bar = width_ / 16;
  // On a 1920 wide screen the bar is 120 wide and x goes from -120 to 1919, one sweep in 3.4 s.
  const int x = static_cast<int>(std::fmod(seconds * 600.0, double(width_ + bar))) - bar;
  fill_locked(250, static_cast<std::int16_t>(x), 0, static_cast<std::uint16_t>(bar), height_);
}

void ScreenPattern::loop() {
  const auto start = std::chrono::steady_clock::now();
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      paint_locked(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      xcb_flush(conn_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

void ScreenPattern::set_marker(std::optional<std::uint8_t> level) {
  std::lock_guard lock(mutex_);
  marker_ = level;
  if (level) fill_locked(*level, 0, 0, width_, height_);
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

}  // namespace klavora::capture::test
