#pragma once
// Grabbing frames from the X server: an area of the desktop as it is on screen, with chosen top-level
// windows left out, or one window by itself. Screenshots take one frame; a recording takes one frame after
// the other through the same grabber (shared memory is set up once per grabber).
//
// Leaving a window out: the root is grabbed as a whole, then each left-out window's rectangle is painted
// again from the desktop background and, bottom to top, the off-screen pixels (XComposite) of every other
// window that overlaps it. Windows keep their off-screen pixels only while they are redirected, which
// `keep_window_pixels` asks for; it must be in force before the windows below are painted, so the backend
// asks for it when it is created, at start-up.
#include <cstdint>
#include <memory>
#include <vector>

#include "image.h"
#include "klavora/capture/error.h"
#include "klavora/capture/plan.h"
#include "x11/connection.h"

namespace klavora::capture::x11 {

enum class PointerMode { hidden, shown };

struct GrabRequest {
  PixelRect area;                                 // desktop pixels
  std::vector<std::uint32_t> excluded_top_levels;  // root children to leave out
  PointerMode pointer = PointerMode::hidden;
};

// Has the X server keep every top-level window's pixels off screen (automatic redirection of the root's
// children), for as long as `conn` stays open. Fails when the server has no Composite extension; a
// compositing manager that redirects the windows already is fine.
CaptureResult<void> keep_window_pixels(Connection& conn);

class FrameGrabber {
 public:
  // Fails with Unsupported when the screen's pixel layout is not 24/32-bit true colour.
  static CaptureResult<std::unique_ptr<FrameGrabber>> create(Connection& conn);
  ~FrameGrabber();
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // The area as it is on screen, minus the excluded windows, with the pointer when asked. Parts of the
  // area outside the screen are black.
  CaptureResult<Image> grab(const GrabRequest& request);
  // One window from its own pixels, whatever covers it; the pointer is drawn when it is over the window.
  CaptureResult<Image> grab_window(std::uint32_t top_level, PointerMode pointer);

  bool uses_shared_memory() const { return shm_seg_ != 0; }

 private:
  explicit FrameGrabber(Connection& conn) : conn_(conn) {}
  // Reads a w x h rectangle of a drawable (32 bits per pixel) into `out` at (dst_x, dst_y).
  CaptureResult<void> read(std::uint32_t drawable, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                           Image& out, std::uint32_t dst_x, std::uint32_t dst_y, bool blend);
  bool ensure_shm(std::size_t bytes);
  void drop_shm();
  void repaint_excluded(const GrabRequest& request, Image& image);
  void draw_pointer(std::int32_t origin_x, std::int32_t origin_y, Image& image);

  Connection& conn_;
  std::uint32_t shm_seg_ = 0;
  int shm_id_ = -1;
  std::uint8_t* shm_addr_ = nullptr;
  std::size_t shm_size_ = 0;
  bool shm_failed_ = false;
};

}  // namespace klavora::capture::x11
