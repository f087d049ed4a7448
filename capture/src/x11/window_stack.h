#pragma once
// The top-level windows (the root's children) bottom to top, with where they are and whether they show, as
// the frame grabber needs them to leave windows out of a picture, and the off-screen pixmaps (XComposite)
// it reads the windows below from, and the part of each window that shows (its X Shape bounding region:
// a window cut to a disc keeps the pixels of its whole rectangle off screen, the corners stale).
//
// A stack that follows the screen (`follow`) asks the X server for all that once, then again only when
// the server reports a change: a top-level window created, destroyed, mapped, unmapped, moved, resized,
// restacked or reparented, or the wallpaper replaced. A window's pixmap is kept until that window is
// resized, mapped, unmapped or destroyed, its shape until then or until the server reports a new one.
// So a recording's frames cost no round trip for the list. A stack that does not follow asks afresh each
// time and frees each pixmap after use (one-off screenshots, whose connection nobody reads events from
// between grabs).
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "x11/connection.h"

namespace klavora::capture::x11 {

struct TopWindow {
  xcb_window_t window = 0;
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its outer rectangle (border included), half-open
  std::uint16_t border = 0;
  std::uint8_t depth = 0;
  bool drawn = false;  // mapped and viewable, with pixels of its own
};

// A rectangle of pixels, half-open.
struct Box {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

// The desktop background the desktop tools publish on the root (_XROOTPMAP_ID). Compositing managers
// tile it from the root's corner, so a pixmap smaller than the screen (xsetroot-style tools publish one
// of a few pixels) repeats across it.
struct Wallpaper {
  xcb_pixmap_t pixmap = 0;  // none when nothing usable is published
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class WindowStack {
 public:
  explicit WindowStack(Connection& conn) : conn_(conn) {}
  ~WindowStack();
  WindowStack(const WindowStack&) = delete;
  WindowStack& operator=(const WindowStack&) = delete;

  // From now on the list is kept from the X server's reports (structure and property changes of the
  // root are selected on this connection). Once is enough; false when the server refused.
  bool follow();
  bool following() const { return following_; }

  // The windows bottom to top, as they are now. Empty when the server cannot be read.
  const std::vector<TopWindow>& windows();
  // The published desktop background with its size; no pixmap when none is published, or when the one
  // published cannot be read (freed, or not of the screen's colour depth).
  Wallpaper wallpaper();
  // A pixmap naming `window`'s off-screen pixels, or none when it has none (not redirected, not mapped).
  // Kept by the stack while it follows; else the caller hands it back through `release`.
  std::optional<xcb_pixmap_t> pixmap(xcb_window_t window);
  void release(xcb_pixmap_t pixmap);
  // The part of `window` (one of `windows()`) that shows, as rectangles from its outer top-left corner;
  // none when all of its rectangle shows (it has no shape of its own, or the server cannot tell).
  std::optional<std::vector<Box>> shown_part(const TopWindow& window);

  // Times the list was read from the server (for tests).
  std::uint64_t reads() const { return reads_; }

 private:
  void take_events();
  void forget_pixmap(xcb_window_t window);
  void forget(xcb_window_t window);  // its pixmap and its shape
  void read();

  Connection& conn_;
  bool following_ = false;
  bool stale_ = true;
  bool wallpaper_stale_ = true;
  std::vector<TopWindow> windows_;
  Wallpaper wallpaper_;
  std::map<xcb_window_t, xcb_pixmap_t> pixmaps_;
  std::map<xcb_window_t, std::optional<std::vector<Box>>> shapes_;
  std::uint64_t reads_ = 0;
};

}  // namespace klavora::capture::x11
