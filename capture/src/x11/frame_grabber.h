#pragma once
// Grabbing frames from the X server: an area of the desktop as it is on screen, with chosen top-level
// windows left out, or one window by itself. Screenshots take one frame; a recording takes one frame after
// the other through the same grabber (shared memory is set up once per grabber, and a recording converts
// straight from it).
//
// Leaving a window out: the root is grabbed as a whole, then each left-out window's rectangle is painted
// again from the desktop background and, bottom to top, the off-screen pixels (XComposite) of every other
// window that overlaps it, only where that window shows (a shaped window's off-screen pixels outside its
// shape hold whatever was there when it was made). Windows keep their off-screen pixels only while they
// are redirected, which `keep_window_pixels` asks for; it must be in force before the windows below are
// painted, so the backend asks for it when it is created, at start-up.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <xcb/shm.h>

#include "image.h"
#include "klavora/capture/error.h"
#include "klavora/capture/plan.h"
#include "x11/connection.h"
#include "x11/window_stack.h"

namespace klavora::capture::x11 {

enum class PointerMode { hidden, shown };

struct GrabRequest {
  PixelRect area;                                  // desktop pixels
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
  // area outside the screen are black. The picture stays the grabber's: it is valid until the next grab
  // (an area on screen is the shared memory the X server wrote, not a copy).
  CaptureResult<ImageView> grab_view(const GrabRequest& request);
  // One window from its own pixels, whatever covers it; the pointer is drawn when it is over the window.
  // Valid until the next grab, as above.
  CaptureResult<ImageView> grab_window_view(std::uint32_t top_level, PointerMode pointer);

  // The same, as pictures of their own.
  CaptureResult<Image> grab(const GrabRequest& request);
  CaptureResult<Image> grab_window(std::uint32_t top_level, PointerMode pointer);

  bool uses_shared_memory() const { return frame_shm_[0].seg != 0; }

  // An area grab in two halves: `begin_grab` asks the X server for the picture and returns at once;
  // `finish_grab` waits for the oldest grab begun and completes it (left-out windows, pointer). Valid until
  // the next grab is finished, and, on a pipelined grabber, also while the grab after it is begun: a
  // recording converts one picture while the X server writes the next. `grab_view` is both halves at once.
  // One grab is in flight at a time (a grab begun again drops the one before), two on a pipelined grabber
  // (beyond that the oldest is dropped). The pictures of a pipelined grabber take turns in two segments:
  // a grab begun while two pictures are in use (finished, or in flight) writes over the older one.
  void begin_grab(const GrabRequest& request);
  CaptureResult<ImageView> finish_grab();
  // Waits until the X server has answered the oldest grab in flight, or until `until`, whichever comes
  // first; true when `finish_grab` will not wait for the picture (also when nothing is in flight).
  bool wait_for_grab(std::chrono::steady_clock::time_point until);
  std::size_t grabs_in_flight() const { return pending_.size(); }
  // Two shared-memory pictures taking turns, so that `begin_grab` leaves the last picture alone (twice the
  // memory: for large screens, where the X server takes long to write a picture).
  void set_pipelined(bool pipelined) { pipelined_ = pipelined; }
  bool pipelined() const { return pipelined_; }
  // Sets up what a recording's grabs of `request` use (shared memory, in both segments when pipelined,
  // written once by the X server), so that the first pictures are taken on time.
  void prepare(const GrabRequest& request);

  // For a grabber that takes one frame after the other (a recording's): the windows on screen are read
  // from the X server once, then followed through its reports (see WindowStack) instead of being asked
  // for at every grab. Only for a grabber whose connection is read by nobody else.
  void follow_windows() { (void)stack_.follow(); }
  const WindowStack& window_stack() const { return stack_; }

 private:
  // A picture being put together, rows `stride` bytes apart.
  struct Canvas {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
    ImageView view() const { return {data, stride, width, height}; }
  };
  // One shared-memory segment the X server writes pictures into.
  struct Shm {
    std::uint32_t seg = 0;
    std::uint8_t* addr = nullptr;
    std::size_t size = 0;
  };

  explicit FrameGrabber(Connection& conn) : conn_(conn), stack_(conn) {}
  // Reads a w x h rectangle of a drawable (32 bits per pixel, rows packed) through `into` (or a plain
  // request when shared memory cannot be had); the pixels stay valid until the next fetch through `into`.
  CaptureResult<const std::uint8_t*> fetch(std::uint32_t drawable, std::int32_t x, std::int32_t y, std::uint32_t w,
                                           std::uint32_t h, Shm& into);
  // Copies (or blends) packed pixels onto the canvas at (dst_x, dst_y); only inside `within` (boxes of the
  // canvas that do not overlap) when it holds any.
  static void place(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, const Canvas& canvas,
                    std::uint32_t dst_x, std::uint32_t dst_y, bool blend, const std::vector<Box>& within = {});
  // A canvas of w x h in memory of our own (reused from grab to grab), black when `clear`.
  Canvas own_canvas(std::uint32_t w, std::uint32_t h, bool clear);
  CaptureResult<Canvas> grab_canvas(const GrabRequest& request);
  CaptureResult<Canvas> finish_canvas();
  CaptureResult<Canvas> grab_window_canvas(std::uint32_t top_level, PointerMode pointer);
  bool ensure_shm(Shm& shm, std::size_t bytes);
  void drop_shm(Shm& shm);
  // A piece of a left-out window's rectangle painted again, in painting order: the desktop background
  // (the wallpaper, or black when `drawable` is none), then the pixels of the windows below, bottom to
  // top. A piece asked for ahead (`asked`) is written by the X server at `offset` in `patch_shm_`.
  // The w x h pixels read at (src_x, src_y) of `drawable` cover the piece; a background piece covers
  // paint_w x paint_h instead, repeating what was read from its point (start_x, start_y) on, as the
  // wallpaper repeats across the root.
  struct Patch {
    std::uint32_t drawable = 0;
    std::int32_t src_x = 0, src_y = 0;
    std::uint32_t dst_x = 0, dst_y = 0, w = 0, h = 0;
    bool blend = false;
    bool background = false;
    std::uint32_t paint_w = 0, paint_h = 0, start_x = 0, start_y = 0;  // a background piece's
    bool release = false;     // `drawable` is a window pixmap handed back to the stack once read
    std::vector<Box> within;  // a shaped window's: the boxes of the canvas it shows in (none: all of it)
    bool asked = false;
    unsigned int sequence = 0;
    std::size_t offset = 0;
  };
  // Copies a background piece's pixels (read as `patch` says) repeatedly over its place on the canvas.
  static void place_tiled(const std::uint8_t* src, const Patch& patch, const Canvas& canvas);
  std::vector<Patch> plan_patches(const GrabRequest& request);
  // Asks for every piece at once into `into`, with the picture, so that they cost no round trip of their
  // own; nothing is asked when they would take more than kPatchesAhead bytes together (then they are
  // fetched one by one when painted).
  void ask_patches(std::vector<Patch>& patches, Shm& into);
  // Paints the pieces (on a canvas without pixels: only takes their answers).
  void paint_patches(std::vector<Patch>& patches, const Canvas& canvas, Shm& into);
  // The pointer's image is asked for before the picture and drawn after it: one round trip for both.
  struct PointerAsk {
    bool asked = false;
    unsigned int sequence = 0;
  };
  PointerAsk ask_pointer(PointerMode mode);
  void draw_pointer(PointerAsk ask, std::int32_t origin_x, std::int32_t origin_y, const Canvas& canvas);

  Connection& conn_;
  Shm frame_shm_[2];  // whole pictures (the second one only when pipelined)
  int turn_ = 0;      // the one the next area grab writes
  bool pipelined_ = false;
  Shm patch_shm_[2];  // the parts painted over them (by turns), and pictures put together in `canvas_`
  bool shm_failed_ = false;
  Owned<xcb_get_image_reply_t> plain_;  // the last plain read
  Image canvas_;
  WindowStack stack_;
  // A grab begun and not yet finished.
  struct Pending {
    GrabRequest request;
    PointerAsk pointer;
    int turn = 0;        // its picture's segment and its pieces' memory
    Shm* shm = nullptr;  // the picture's segment, when asked for through shared memory
    unsigned int sequence = 0;
    bool answered = false;  // the answer below taken already (`wait_for_grab`)
    Owned<xcb_shm_get_image_reply_t> reply;
    Owned<xcb_generic_error_t> error;
    std::vector<Patch> patches;
  };
  void drop(Pending& pending);
  std::deque<Pending> pending_;  // oldest first
};

}  // namespace klavora::capture::x11
