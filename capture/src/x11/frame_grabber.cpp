/*
 * Composes pictures of an X screen area or of one window as 32-bit pixels, four bytes each, and
 * hands out views into memory the grabber keeps. An area grab enters the `pending_` queue in
 * `begin_grab`, which sends the requests, and leaves it in `finish_canvas`, which takes the
 * answers, repaints the left-out windows' rectangles and draws the pointer last. A request whose
 * answer is still due must be either read or discarded, and a window pixmap taken from `stack_`
 * must be released, so failing and dropped grabs go through the same steps. Reads use shared
 * memory while it works; after one failed set-up `shm_failed_` sends them through plain requests
 * for the rest of the grabber's life.
 */
#include "x11/frame_grabber.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include "klavora/base/log.h"

namespace klavora::capture::x11 {
namespace {

constexpr const char* kLog = "klavora_capture::x11";
// At most this much of the left-out windows' surroundings is asked for together with a picture.
constexpr std::size_t kPatchesAhead = std::size_t{8} << 20;

// Coordinates are 64-bit so that sums and differences of 32-bit positions and sizes cannot
// overflow on the way.
struct Rect {
  std::int64_t x0, y0, x1, y1;  // half-open
  // Also true for the inverted rectangle that `intersect` gives for two that do not meet, so test
  // this before turning a width or height into an unsigned number.
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The position is widened before the size is added: x = -100 with width 300 gives columns -100 to
// 200, and a position near the 32-bit limit does not wrap.
Rect to_rect(const PixelRect& r) {
  return {r.x, r.y, static_cast<std::int64_t>(r.x) + r.width, static_cast<std::int64_t>(r.y) + r.height};
}

// Rectangles that do not meet come out inverted instead of as zeros: columns 0..10 and 20..30 give
// x0 = 20, x1 = 10, which `empty()` reports as empty.
Rect intersect(const Rect& a, const Rect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The copying and blending code takes each pixel as four bytes in the order blue, green, red, then
// alpha or padding. Byte order, bits per pixel and the root visual's colour masks must all agree
// with that; 0x00ff8000 then lies in memory as 00 80 ff 00.
bool pixel_layout_supported(Connection& conn) {
  const xcb_setup_t* setup = xcb_get_setup(conn.raw());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  std::uint8_t depth = conn.screen()->root_depth;
  if (depth != 24 && depth != 32) return false;
  bool bpp_ok = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    // Depth 24 does not by itself mean four bytes a pixel, as a server may pack it into three, so
    // the pixmap format of the root's depth is looked up.
    if (it.data->depth == depth) bpp_ok = it.data->bits_per_pixel == 32;
  }
  if (!bpp_ok) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(conn.screen()); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != conn.screen()->root_visual) continue;
      return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    }
  }
  return false;
}

}  // namespace

// Automatic redirection leaves the server drawing the windows on screen as before, while their
// pixels also exist off screen. The checked request waits for the server's answer, so on success
// the redirection is in force when this returns.
CaptureResult<void> keep_window_pixels(Connection& conn) {
  if (!conn.has_composite()) return fail(CaptureError::unsupported("the X server has no Composite extension"));
  auto cookie = xcb_composite_redirect_subwindows_checked(conn.raw(), conn.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  Owned<xcb_generic_error_t> error(xcb_request_check(conn.raw(), cookie));
  if (error) return fail(CaptureError::capture("cannot redirect windows: " + describe(error.get())));
  return {};
}

CaptureResult<std::unique_ptr<FrameGrabber>> FrameGrabber::create(Connection& conn) {
  if (!pixel_layout_supported(conn)) {
    return fail(CaptureError::unsupported("the X screen's pixel layout is not supported (24-bit colour needed)"));
  }
  // The constructor is private, which rules out `std::make_unique` here.
  return std::unique_ptr<FrameGrabber>(new FrameGrabber(conn));
}

// Grabs still in flight are dropped first, while the connection and `stack_` are there to take
// back replies and pixmaps. The server handles requests in order, so it finishes any picture
// already asked for before it sees the detach of that segment.
FrameGrabber::~FrameGrabber() {
  for (Pending& pending : pending_) drop(pending);
  drop_shm(frame_shm_[0]);
  drop_shm(frame_shm_[1]);
  drop_shm(patch_shm_[0]);
  drop_shm(patch_shm_[1]);
}

// Detaches both sides and resets the record, so calling it on an empty or already dropped segment
// does nothing. Pointers handed out into the segment are dead afterwards.
void FrameGrabber::drop_shm(Shm& shm) {
  if (shm.seg != 0) {
    xcb_shm_detach(conn_.raw(), shm.seg);
    // Without the flush the detach could sit in the output buffer, and the memory would stay
    // allocated as long as the server is attached to it.
    xcb_flush(conn_.raw());
  }
  if (shm.addr != nullptr) shmdt(shm.addr);
  shm = Shm{};
}

// Makes `shm` hold at least `bytes`, keeping a segment that is already large enough. Growing
// replaces the segment, so its old contents and every pointer into it are lost; call this before
// sending requests that name the segment. False means shared memory is out of use for the whole
// grabber, not just for this segment.
bool FrameGrabber::ensure_shm(Shm& shm, std::size_t bytes) {
  if (shm_failed_ || !conn_.has_shm()) return false;
  if (shm.seg != 0 && shm.size >= bytes) return true;
  drop_shm(shm);
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    shm_failed_ = true;
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    shm_failed_ = true;
    return false;
  }
  std::uint32_t seg = xcb_generate_id(conn_.raw());
  Owned<xcb_generic_error_t> error(
      xcb_request_check(conn_.raw(), xcb_shm_attach_checked(conn_.raw(), seg, static_cast<std::uint32_t>(id), 0)));
  // Marked for removal at once: the segment goes away with the last detach, even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    shmdt(addr);
    shm_failed_ = true;  // a server on another machine, for one: plain requests from now on
    log::debug(kLog, "shared memory unavailable", {{"error", describe(error.get())}});
    return false;
  }
  // Our side of the segment mapped in one call: page by page, at the first picture read from it, a large
  // screen's segment took hundreds of milliseconds of faults on some machines (virtual ones), and the
  // first pictures of a recording missed their deadlines. Older kernels leave it to the first read.
  (void)madvise(addr, bytes, MADV_POPULATE_WRITE);
  shm = Shm{seg, static_cast<std::uint8_t*>(addr), bytes};
  return true;
}

// Runs the grab path once per segment and discards the pictures. Pipelined, the two begun grabs
// have different turns, so both segments are created and written. A failure is ignored here, as a
// later grab reports its own.
void FrameGrabber::prepare(const GrabRequest& request) {
  // The X server, too, takes its faults at its first write into a segment: each segment the recording
  // will use is written once now.
  const int pictures = pipelined_ ? 2 : 1;
  for (int i = 0; i < pictures; ++i) begin_grab(request);
  for (int i = 0; i < pictures; ++i) (void)finish_grab();
  // And read once here: the first read after the X server's first write cost as much again.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // A segment that was not set up has size 0 and its null address is not touched. One byte per
  // page is enough: 1920 x 1080 x 4 = 8,294,400 bytes take 2025 reads with 4096-byte pages. The
  // volatile access keeps the compiler from removing them.
  for (const Shm& shm : frame_shm_) {
    std::uint8_t sum = 0;
    for (std::size_t at = 0; at < shm.size; at += page) sum ^= static_cast<volatile const std::uint8_t*>(shm.addr)[at];
    (void)sum;
  }
}

// Waits for the answer, so each call costs a round trip. The rectangle must lie inside the
// drawable, otherwise the server answers with an error. Where the pixels end up depends on the
// route: in `into`, or in `plain_`, which the next plain read replaces whatever segment it was
// given.
CaptureResult<const std::uint8_t*> FrameGrabber::fetch(std::uint32_t drawable, std::int32_t x, std::int32_t y,
                                                       std::uint32_t w, std::uint32_t h, Shm& into) {
  const std::size_t bytes = static_cast<std::size_t>(w) * 4 * h;
  if (ensure_shm(into, bytes)) {
    xcb_generic_error_t* raw_error = nullptr;
    Owned<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        conn_.raw(),
        xcb_shm_get_image(conn_.raw(), drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          into.seg, 0),
        &raw_error));
    Owned<xcb_generic_error_t> error(raw_error);
    // The reply itself carries no pixels: the server sends it once it has written them to the
    // segment, so its arrival is what makes `into.addr` readable.
    if (!reply) return fail(CaptureError::capture("cannot read the screen: " + describe(error.get())));
    return const_cast<const std::uint8_t*>(into.addr);
  }
  xcb_generic_error_t* raw_error = nullptr;
  plain_.reset(xcb_get_image_reply(
      conn_.raw(),
      xcb_get_image(conn_.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
      &raw_error));
  Owned<xcb_generic_error_t> error(raw_error);
  if (!plain_) return fail(CaptureError::capture("cannot read the screen: " + describe(error.get())));
  // Callers index w * 4 bytes per row for h rows without checking further, so less data than that
  // is refused here.
  if (static_cast<std::size_t>(xcb_get_image_data_length(plain_.get())) < bytes) {
    return fail(CaptureError::capture("the X server sent a short picture"));
  }
  return const_cast<const std::uint8_t*>(xcb_get_image_data(plain_.get()));
}

// Does no clipping against the canvas: the caller must give a piece that fits. An empty `within`
// means the whole piece, not none of it, so a caller whose window shows nowhere in the piece must
// leave the call out.
void FrameGrabber::place(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, const Canvas& canvas,
                         std::uint32_t dst_x, std::uint32_t dst_y, bool blend, const std::vector<Box>& within) {
  const std::size_t src_stride = static_cast<std::size_t>(w) * 4;
  // One box of the source (columns x0..x1, rows y0..y1) to the same place on the canvas.
  auto copy = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    const std::size_t run = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::uint32_t row = y0; row < y1; ++row) {
      const std::uint8_t* from = src + row * src_stride + static_cast<std::size_t>(x0) * 4;
      std::uint8_t* dst = canvas.row(dst_y + row) + static_cast<std::size_t>(dst_x + x0) * 4;
      if (!blend) {
        std::memcpy(dst, from, run);
        continue;
      }
      for (std::uint32_t col = 0; col < x1 - x0; ++col) {
        std::uint32_t argb;
        // Copied out bytewise because `from` is a byte pointer; this avoids reading it through a
        // pointer of another type.
        std::memcpy(&argb, from + col * 4, 4);
        blend_premultiplied(dst + col * 4, argb);
      }
    }
  };
  if (within.empty()) {
    copy(0, 0, w, h);
    return;
  }
  const Rect own{dst_x, dst_y, static_cast<std::int64_t>(dst_x) + w, static_cast<std::int64_t>(dst_y) + h};
  for (const Box& box : within) {
    // Boxes are in canvas pixels and are turned back into source pixels below. A piece 100 wide at
    // dst_x = 50 covers columns 50..150; a box over 120..200 meets it in 120..150, which is source
    // columns 70..100.
    const Rect r = intersect(own, Rect{box.x0, box.y0, box.x1, box.y1});
    if (r.empty()) continue;
    copy(static_cast<std::uint32_t>(r.x0 - dst_x), static_cast<std::uint32_t>(r.y0 - dst_y),
         static_cast<std::uint32_t>(r.x1 - dst_x), static_cast<std::uint32_t>(r.y1 - dst_y));
  }
}

// Rows wrap by the modulo, columns by the inner loop. With a 1920-wide read part, start_x = 1800
// and paint_w = 200, each row is a run of 120 pixels from column 1800 and then 80 from column 0.
void FrameGrabber::place_tiled(const std::uint8_t* src, const Patch& p, const Canvas& canvas) {
  const std::size_t src_stride = static_cast<std::size_t>(p.w) * 4;
  for (std::uint32_t row = 0; row < p.paint_h; ++row) {
    const std::uint8_t* from = src + ((p.start_y + row) % p.h) * src_stride;
    std::uint8_t* dst = canvas.row(p.dst_y + row) + static_cast<std::size_t>(p.dst_x) * 4;
    // Runs up to the read part's right edge, then again from its left edge.
    std::uint32_t col = 0;
    std::uint32_t at = p.start_x % p.w;
    while (col < p.paint_w) {
      const std::uint32_t run = std::min(p.paint_w - col, p.w - at);
      std::memcpy(dst + static_cast<std::size_t>(col) * 4, from + static_cast<std::size_t>(at) * 4,
                  static_cast<std::size_t>(run) * 4);
      col += run;
      at = 0;
    }
  }
}

// The buffer is shared by all pictures put together in our own memory, so the next one overwrites
// it. Without `clear` an unchanged size keeps the old pixels, which is right only when the caller
// goes on to write every one.
FrameGrabber::Canvas FrameGrabber::own_canvas(std::uint32_t w, std::uint32_t h, bool clear) {
  if (canvas_.width != w || canvas_.height != h) {
    canvas_ = Image::blank(w, h);
  } else if (clear) {
    std::fill(canvas_.pixels.begin(), canvas_.pixels.end(), std::uint8_t{0});
  }
  return {canvas_.pixels.data(), canvas_.stride(), w, h};
}

CaptureResult<FrameGrabber::Canvas> FrameGrabber::grab_canvas(const GrabRequest& request) {
  begin_grab(request);
  return finish_canvas();
}

// Settles what a grab still owes: replies nobody will read are discarded, so that they do not pile
// up in the connection, and window pixmaps go back to `stack_`. It does not clear the patches, so
// it must run once per grab, just before the entry goes away.
void FrameGrabber::drop(Pending& pending) {
  // Begun and never finished: its answers are not waited for.
  if (pending.shm != nullptr && !pending.answered) xcb_discard_reply(conn_.raw(), pending.sequence);
  if (pending.pointer.asked) xcb_discard_reply(conn_.raw(), pending.pointer.sequence);
  for (const Patch& p : pending.patches) {
    if (p.asked) xcb_discard_reply(conn_.raw(), p.sequence);
    if (p.release) stack_.release(p.drawable);
  }
}

// Sends everything it can without waiting for the picture. Besides shared memory, only an area
// wholly on screen is asked for here; for other areas the entry has a null `shm`, and
// `finish_canvas` reads the picture itself.
void FrameGrabber::begin_grab(const GrabRequest& request) {
  const std::size_t most = pipelined_ ? 2 : 1;
  while (pending_.size() >= most) {
    drop(pending_.front());
    pending_.pop_front();
  }
  Pending& pending = pending_.emplace_back();
  pending.request = request;
  pending.turn = turn_;
  // Taking turns, the next grab writes the other segment while this picture is still in use.
  if (pipelined_) turn_ ^= 1;
  const std::uint32_t w = request.area.width, h = request.area.height;
  // The entry stays in the queue, so the matching finish call finds it and reports the empty area
  // as an error.
  if (w == 0 || h == 0) return;
  const Rect area = to_rect(request.area);
  const Rect visible = intersect(area, Rect{0, 0, conn_.root_width(), conn_.root_height()});
  // The server refuses to read a rectangle of the root that runs off the screen, so an area from x
  // = -10 cannot be asked for as it stands. Such an area is reduced to its visible part later and
  // placed on a black canvas.
  const bool whole = !visible.empty() && visible.x0 == area.x0 && visible.y0 == area.y0 && visible.x1 == area.x1 &&
                     visible.y1 == area.y1;
  pending.pointer = ask_pointer(request.pointer);
  Shm& into = frame_shm_[pending.turn];
  if (whole && ensure_shm(into, static_cast<std::size_t>(w) * 4 * h)) {
    // The windows below the left-out ones are asked for with the picture, and before it: small, the X
    // server answers them at once and the picture last (after a large picture it may well turn to its
    // other clients first, and the pieces would cost another wait).
    if (!request.excluded_top_levels.empty()) {
      pending.patches = plan_patches(request);
      ask_patches(pending.patches, patch_shm_[pending.turn]);
    }
    // The usual case: the X server writes the picture where it is used, nothing is copied.
    pending.shm = &into;
    pending.sequence = xcb_shm_get_image(conn_.raw(), conn_.root(), static_cast<std::int16_t>(request.area.x),
                                         static_cast<std::int16_t>(request.area.y), static_cast<std::uint16_t>(w),
                                         static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into.seg, 0)
                           .sequence;
  }
  // Requests are only buffered until now. Without the flush the server might not start on the
  // picture until somebody waits for it, and beginning early would gain nothing.
  xcb_flush(conn_.raw());
}

// The answer, good or bad, is stored in the pending entry, because a reply can be taken from the
// connection only once; `answered` then tells `finish_canvas` and `drop` not to ask for it again.
bool FrameGrabber::wait_for_grab(std::chrono::steady_clock::time_point until) {
  if (pending_.empty()) return true;
  Pending& pending = pending_.front();
  if (pending.shm == nullptr || pending.answered) return true;
  xcb_connection_t* c = conn_.raw();
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Takes what the X server has sent so far, without waiting.
    if (xcb_poll_for_reply(c, pending.sequence, &reply, &error) != 0 || xcb_connection_has_error(c) != 0) {
      pending.reply.reset(static_cast<xcb_shm_get_image_reply_t*>(reply));
      pending.error.reset(error);
      pending.answered = true;
      return true;
    }
    // Rounded up, so that 0.3 ms left becomes a 1 ms sleep; rounded down it would be 0 and the
    // wait would end early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Any traffic on the socket ends the sleep, not only this reply, so the loop looks again. The
    // one-second cap keeps a distant deadline within the range of `int`.
    pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
  }
}

CaptureResult<ImageView> FrameGrabber::finish_grab() {
  auto canvas = finish_canvas();
  if (!canvas) return fail(canvas.error());
  return canvas->view();
}

CaptureResult<FrameGrabber::Canvas> FrameGrabber::finish_canvas() {
  if (pending_.empty()) return fail(CaptureError::capture("nothing to capture: no grab begun"));
  // Taken off the queue before anything can fail, so a failed grab is not met again by the next
  // finish call.
  Pending pending = std::move(pending_.front());
  pending_.pop_front();
  const GrabRequest& request = pending.request;
  const PointerAsk pointer = pending.pointer;
  if (request.area.width == 0 || request.area.height == 0) {
    return fail(CaptureError::capture("nothing to capture: the area is empty"));
  }
  const std::uint32_t w = request.area.width, h = request.area.height;
  const Rect area = to_rect(request.area);
  const Rect visible = intersect(area, Rect{0, 0, conn_.root_width(), conn_.root_height()});
  Shm& patch_memory = patch_shm_[pending.turn];
  Canvas canvas;
  if (pending.shm != nullptr) {
    if (!pending.answered) {
      xcb_generic_error_t* raw_error = nullptr;
      pending.reply.reset(
          xcb_shm_get_image_reply(conn_.raw(), xcb_shm_get_image_cookie_t{pending.sequence}, &raw_error));
      pending.error.reset(raw_error);
    }
    if (!pending.reply) {
      draw_pointer(pointer, 0, 0, Canvas{});  // its answer taken all the same
      // With no canvas nothing is painted, but the pieces' replies are read and their window
      // pixmaps released.
      paint_patches(pending.patches, Canvas{}, patch_memory);
      return fail(CaptureError::capture("cannot read the screen: " + describe(pending.error.get())));
    }
    canvas = Canvas{pending.shm->addr, static_cast<std::size_t>(w) * 4, w, h};
  } else {
    // Clearing is needed only when part of the area is off screen. Otherwise the picture placed
    // below covers every pixel of the canvas.
    canvas = own_canvas(
        w, h, visible.x0 != area.x0 || visible.y0 != area.y0 || visible.x1 != area.x1 || visible.y1 != area.y1);
    if (!visible.empty()) {
      const auto vw = static_cast<std::uint32_t>(visible.x1 - visible.x0);
      const auto vh = static_cast<std::uint32_t>(visible.y1 - visible.y0);
      // Read into the patch memory, which the pieces use again further down. That works because
      // `place` has copied the picture into `canvas_` by then.
      auto got = fetch(conn_.root(), static_cast<std::int32_t>(visible.x0), static_cast<std::int32_t>(visible.y0), vw,
                       vh, patch_memory);
      if (!got) {
        draw_pointer(pointer, 0, 0, Canvas{});
        return fail(got.error());
      }
      place(*got, vw, vh, canvas, static_cast<std::uint32_t>(visible.x0 - area.x0),
            static_cast<std::uint32_t>(visible.y0 - area.y0), false);
    }
  }
  if (!request.excluded_top_levels.empty()) {
    // On the shared-memory path the pieces were planned when the grab was begun. Here nothing was
    // asked ahead, so `paint_patches` fetches them one at a time.
    if (pending.shm == nullptr) pending.patches = plan_patches(request);
    paint_patches(pending.patches, canvas, patch_memory);
  }
  // Drawn after the pieces, which would otherwise paint over the pointer where it is above a
  // left-out window.
  draw_pointer(pointer, request.area.x, request.area.y, canvas);
  return canvas;
}

CaptureResult<ImageView> FrameGrabber::grab_view(const GrabRequest& request) {
  auto canvas = grab_canvas(request);
  if (!canvas) return fail(canvas.error());
  return canvas->view();
}

CaptureResult<Image> FrameGrabber::grab(const GrabRequest& request) {
  auto view = grab_view(request);
  if (!view) return fail(view.error());
  // The view points into memory that later grabs overwrite; the copy is the caller's to keep.
  return copy_of(*view);
}

// Returns the pieces in painting order: the backgrounds of all holes first, then the windows from
// bottom to top. A hole is the part of a drawn, left-out window that lies in both the area and the
// screen. Pixmaps taken here are owed back to `stack_`, which the `release` mark on a piece
// records.
std::vector<FrameGrabber::Patch> FrameGrabber::plan_patches(const GrabRequest& request) {
  std::vector<Patch> patches;
  const std::vector<TopWindow>& children = stack_.windows();  // bottom to top
  auto is_excluded = [&](xcb_window_t w) {
    return std::find(request.excluded_top_levels.begin(), request.excluded_top_levels.end(), w) !=
           request.excluded_top_levels.end();
  };
  auto rect_of = [](const TopWindow& w) { return Rect{w.x0, w.y0, w.x1, w.y1}; };

  const Rect area = to_rect(request.area);
  const Rect screen{0, 0, conn_.root_width(), conn_.root_height()};
  std::vector<Rect> holes;
  for (const TopWindow& child : children) {
    if (!child.drawn || !is_excluded(child.window)) continue;
    Rect hole = intersect(intersect(rect_of(child), area), screen);
    if (!hole.empty()) holes.push_back(hole);
  }
  if (holes.empty()) return patches;

  // Turns a rectangle in desktop pixels into a read position, relative to the drawable's corner,
  // and a place on the canvas. For a window at x = 300 and an area from x = 200, a part starting
  // at 350 is read at 50 and painted at 150.
  auto piece = [&](std::uint32_t drawable, const Rect& r, std::int64_t origin_x, std::int64_t origin_y) {
    Patch p;
    p.drawable = drawable;
    p.src_x = static_cast<std::int32_t>(r.x0 - origin_x);
    p.src_y = static_cast<std::int32_t>(r.y0 - origin_y);
    p.dst_x = static_cast<std::uint32_t>(r.x0 - area.x0);
    p.dst_y = static_cast<std::uint32_t>(r.y0 - area.y0);
    p.w = static_cast<std::uint32_t>(r.x1 - r.x0);
    p.h = static_cast<std::uint32_t>(r.y1 - r.y0);
    return p;
  };
  // The desktop background: the wallpaper pixmap that desktop tools publish on the root, repeated from
  // the root's corner as compositing managers draw it, else black. Only the part of the pixmap a hole
  // needs is read: along each axis the hole's span of it, or all of it when the hole wraps around.
  const Wallpaper wallpaper = stack_.wallpaper();
  // Works for one axis. With a period of 1920, a hole from 100 of length 200 reads just columns
  // 100..300 and starts at 0. From 1800 it would reach 2000, past the edge, so the full period is
  // read and painting starts at 1800. The second modulo keeps the phase positive for a negative
  // `from`.
  auto span = [](std::int64_t from, std::int64_t length, std::uint32_t period) {
    struct Span {
      std::int32_t src = 0;
      std::uint32_t read = 0, start = 0;
    };
    const auto phase = static_cast<std::uint32_t>(((from % period) + period) % period);
    if (phase + length <= period) return Span{static_cast<std::int32_t>(phase), static_cast<std::uint32_t>(length), 0};
    return Span{0, period, phase};
  };
  // All backgrounds go in before any window. Were they mixed, the background of one hole could
  // wipe out a window already painted in another hole that overlaps it.
  for (const Rect& hole : holes) {
    Patch p = piece(XCB_NONE, hole, 0, 0);
    p.background = true;
    p.paint_w = p.w;
    p.paint_h = p.h;
    if (wallpaper.pixmap != XCB_NONE) {
      const auto across = span(hole.x0, hole.x1 - hole.x0, wallpaper.width);
      const auto down = span(hole.y0, hole.y1 - hole.y0, wallpaper.height);
      p.drawable = wallpaper.pixmap;
      p.src_x = across.src;
      p.src_y = down.src;
      p.w = across.read;
      p.h = down.read;
      p.start_x = across.start;
      p.start_y = down.start;
    }
    patches.push_back(p);
  }
  for (const TopWindow& child : children) {
    if (!child.drawn || is_excluded(child.window)) continue;
    // Other depths need not have four bytes a pixel, which the copying relies on.
    if (child.depth != 24 && child.depth != 32) continue;
    const Rect rect = rect_of(child);
    std::vector<Rect> parts;
    for (const Rect& hole : holes) {
      Rect part = intersect(hole, rect);
      if (!part.empty()) parts.push_back(part);
    }
    if (parts.empty()) continue;
    // Where the window shows (a shaped one), in the canvas's pixels: each part is painted only there.
    const std::optional<std::vector<Box>> shown = stack_.shown_part(child);
    std::vector<std::vector<Box>> within(parts.size());
    // No value means the window has no shape to respect, and the empty `within` lists then stand
    // for the whole part. For a shaped window an empty list would mean the opposite of what was
    // found, so parts that show nothing are removed and the rest are moved up, keeping `parts` and
    // `within` in step.
    if (shown) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const Box& b : *shown) {
          // Shape boxes count from the window's corner: a box 10..50 of a window at x = 300 is
          // desktop columns 310..350, and columns 110..150 of a canvas whose area starts at 200.
          const Rect r = intersect(parts[i], Rect{rect.x0 + b.x0, rect.y0 + b.y0, rect.x0 + b.x1, rect.y0 + b.y1});
          if (!r.empty()) within[i].push_back(Box{r.x0 - area.x0, r.y0 - area.y0, r.x1 - area.x0, r.y1 - area.y0});
        }
        if (within[i].empty()) continue;  // none of this part shows
        // Skipped when nothing was removed before it, as moving a vector onto itself would leave
        // its contents unspecified.
        if (kept != i) {
          parts[kept] = parts[i];
          within[kept] = std::move(within[i]);
        }
        ++kept;
      }
      parts.resize(kept);
      within.resize(kept);
      if (parts.empty()) continue;
    }
    // Taken only once the window is known to show in a hole, so the early exits above have nothing
    // to give back.
    std::optional<xcb_pixmap_t> pixmap = stack_.pixmap(child.window);
    if (!pixmap) continue;  // what it covers stays background
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Patch p = piece(*pixmap, parts[i], rect.x0, rect.y0);
      p.blend = child.depth == 32;
      p.within = std::move(within[i]);
      patches.push_back(std::move(p));
    }
    // The window's parts share one pixmap and are painted in order, so only the last one may give
    // it back; an earlier release would take it from the parts still to be read.
    patches.back().release = true;
  }
  return patches;
}

// Either every piece with a drawable is asked for or none is. `paint_patches` depends on that: a
// fetch through the same segment between asked pieces would overwrite pixels not painted yet.
void FrameGrabber::ask_patches(std::vector<Patch>& patches, Shm& into) {
  // Summed up front because the segment cannot grow once requests name it. The pieces then lie end
  // to end: after one of 100 x 50 pixels the next starts at byte 20,000.
  std::size_t total = 0;
  for (const Patch& p : patches) {
    if (p.drawable != XCB_NONE) total += static_cast<std::size_t>(p.w) * 4 * p.h;
  }
  if (total == 0 || total > kPatchesAhead || !ensure_shm(into, total)) return;
  std::size_t offset = 0;
  for (Patch& p : patches) {
    if (p.drawable == XCB_NONE) continue;
    p.asked = true;
    p.offset = offset;
    p.sequence = xcb_shm_get_image(conn_.raw(), p.drawable, static_cast<std::int16_t>(p.src_x),
                                   static_cast<std::int16_t>(p.src_y), static_cast<std::uint16_t>(p.w),
                                   static_cast<std::uint16_t>(p.h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into.seg,
                                   static_cast<std::uint32_t>(offset))
                     .sequence;
    offset += static_cast<std::size_t>(p.w) * 4 * p.h;
  }
}

// A piece that cannot be read does not fail the picture: a background turns black, and a window is
// logged and leaves what was painted beneath it. Either way its pixmap is given back, and the list
// is emptied so that no piece is released twice.
void FrameGrabber::paint_patches(std::vector<Patch>& patches, const Canvas& canvas, Shm& into) {
  for (const Patch& p : patches) {
    const std::uint8_t* pixels = nullptr;
    std::string error;
    if (p.asked) {
      xcb_generic_error_t* raw_error = nullptr;
      Owned<xcb_shm_get_image_reply_t> reply(
          xcb_shm_get_image_reply(conn_.raw(), xcb_shm_get_image_cookie_t{p.sequence}, &raw_error));
      Owned<xcb_generic_error_t> failed(raw_error);
      if (reply) {
        pixels = into.addr + p.offset;
      } else {
        error = "cannot read the screen: " + describe(failed.get());
      }
    } else if (p.drawable != XCB_NONE) {
      auto got = fetch(p.drawable, p.src_x, p.src_y, p.w, p.h, into);
      if (got) {
        pixels = *got;
      } else {
        error = got.error().text();
      }
    }
    if (canvas.data == nullptr) {
      // The picture failed: the answers are taken all the same.
    } else if (pixels != nullptr && p.background) {
      place_tiled(pixels, p, canvas);
    } else if (pixels != nullptr) {
      place(pixels, p.w, p.h, canvas, p.dst_x, p.dst_y, p.blend, p.within);
    } else if (p.background) {
      for (std::uint32_t y = 0; y < p.paint_h; ++y) {
        std::memset(canvas.row(p.dst_y + y) + static_cast<std::size_t>(p.dst_x) * 4, 0,
                    static_cast<std::size_t>(p.paint_w) * 4);
      }
    } else {
      log::debug(kLog, "window pixels unreadable", {{"error", error}});
    }
    if (p.release) stack_.release(p.drawable);
  }
  patches.clear();
}

// Prefers the window's own off-screen pixels and falls back to an area grab of its rectangle,
// which also shows whatever covers it.
CaptureResult<FrameGrabber::Canvas> FrameGrabber::grab_window_canvas(std::uint32_t top_level, PointerMode pointer) {
  xcb_connection_t* c = conn_.raw();
  auto attr_cookie = xcb_get_window_attributes(c, top_level);
  auto geo_cookie = xcb_get_geometry(c, top_level);
  // Both requests were sent before the first wait, so the two answers cost one round trip.
  Owned<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, attr_cookie, nullptr));
  Owned<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookie, nullptr));
  if (!attrs || !geo) return fail(CaptureError::capture("the window closed"));
  if (attrs->map_state != XCB_MAP_STATE_VIEWABLE) return fail(CaptureError::capture("the window is not on screen"));
  // The border is part of the window's off-screen pixmap and lies on both sides: 800 wide with a
  // border of 2 makes 804.
  const PixelRect outer{geo->x, geo->y, static_cast<std::uint32_t>(geo->width + 2 * geo->border_width),
                        static_cast<std::uint32_t>(geo->height + 2 * geo->border_width)};
  std::optional<Canvas> canvas;
  if (conn_.has_composite() && (geo->depth == 24 || geo->depth == 32)) {
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    Owned<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top_level, pixmap)));
    // Naming the pixmap fails for a window that is not redirected. No pixmap exists then, so there
    // is none to free, and `canvas` stays unset for the fallback below.
    if (!error) {
      const std::uint32_t w = outer.width, h = outer.height;
      const bool alpha = geo->depth == 32;
      CaptureResult<Canvas> got = fail(CaptureError::capture("nothing grabbed"));
      if (ensure_shm(frame_shm_[0], static_cast<std::size_t>(w) * 4 * h)) {
        auto pixels = fetch(pixmap, 0, 0, w, h, frame_shm_[0]);
        if (!pixels) {
          got = fail(pixels.error());
        } else {
          Canvas shared{frame_shm_[0].addr, static_cast<std::size_t>(w) * 4, w, h};
          // A window with an alpha channel comes out over black: its premultiplied colours as they are.
          if (alpha) {
            for (std::uint32_t y = 0; y < h; ++y) {
              auto* px = reinterpret_cast<std::uint32_t*>(shared.row(y));
              // Premultiplied colours over black need no arithmetic, only the alpha byte removed:
              // 0x80402010 becomes 0x00402010. A fully transparent pixel becomes plain black
              // whatever its colour bits hold.
              for (std::uint32_t x = 0; x < w; ++x) px[x] = (px[x] >> 24) == 0 ? 0u : px[x] & 0x00ffffffu;
            }
          }
          got = shared;
        }
      } else {
        // Reached when shared memory is out of use, so the fetch below takes the plain route. The
        // canvas is cleared because a window with alpha is blended onto it and must find black
        // there.
        Canvas own = own_canvas(w, h, true);
        auto pixels = fetch(pixmap, 0, 0, w, h, patch_shm_[0]);
        if (!pixels) {
          got = fail(pixels.error());
        } else {
          place(*pixels, w, h, own, 0, 0, alpha);
          got = own;
        }
      }
      // Freed before the result is looked at, so a failed read does not leave the pixmap behind on
      // the server.
      xcb_free_pixmap(c, pixmap);
      if (!got) return fail(got.error());
      canvas = *got;
    }
  }
  if (!canvas) {
    // Not redirected: the window as the screen shows it.
    auto grabbed = grab_canvas(GrabRequest{outer, {}, PointerMode::hidden});
    if (!grabbed) return fail(grabbed.error());
    canvas = *grabbed;
  }
  // The window's outer corner is the origin, which turns the pointer's desktop position into a
  // position in this picture.
  draw_pointer(ask_pointer(pointer), outer.x, outer.y, *canvas);
  return *canvas;
}

CaptureResult<ImageView> FrameGrabber::grab_window_view(std::uint32_t top_level, PointerMode pointer) {
  auto canvas = grab_window_canvas(top_level, pointer);
  if (!canvas) return fail(canvas.error());
  return canvas->view();
}

CaptureResult<Image> FrameGrabber::grab_window(std::uint32_t top_level, PointerMode pointer) {
  auto view = grab_window_view(top_level, pointer);
  if (!view) return fail(view.error());
  return copy_of(*view);
}

// An ask with `asked` false stands for a hidden pointer or a server without XFixes, and
// `draw_pointer` does nothing with it. One that was sent must reach `draw_pointer` or be
// discarded.
FrameGrabber::PointerAsk FrameGrabber::ask_pointer(PointerMode mode) {
  if (mode != PointerMode::shown || !conn_.has_xfixes()) return {};
  return {true, xcb_xfixes_get_cursor_image(conn_.raw()).sequence};
}

void FrameGrabber::draw_pointer(PointerAsk ask, std::int32_t origin_x, std::int32_t origin_y, const Canvas& image) {
  if (!ask.asked) return;
  xcb_connection_t* c = conn_.raw();
  Owned<xcb_xfixes_get_cursor_image_reply_t> cursor(
      xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image_cookie_t{ask.sequence}, nullptr));
  // The reply is taken before this test, so a call with an empty canvas serves to clear the answer
  // after a failed picture. A missing pointer image leaves the picture as it is.
  if (!cursor || image.data == nullptr) return;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  const int length = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
  if (pixels == nullptr || length < cursor->width * cursor->height) return;
  // The server reports where the hot spot is, not the image's corner. With the pointer at x = 510,
  // a hot spot 4 pixels in and an origin of 500, the image starts at column 6. The result may be
  // negative, and the loops below skip the pixels that fall outside the picture.
  const std::int64_t left = static_cast<std::int64_t>(cursor->x) - cursor->xhot - origin_x;
  const std::int64_t top = static_cast<std::int64_t>(cursor->y) - cursor->yhot - origin_y;
  for (int row = 0; row < cursor->height; ++row) {
    std::int64_t y = top + row;
    if (y < 0 || y >= image.height) continue;
    for (int col = 0; col < cursor->width; ++col) {
      std::int64_t x = left + col;
      if (x < 0 || x >= image.width) continue;
      blend_premultiplied(image.row(static_cast<std::uint32_t>(y)) + x * 4, pixels[row * cursor->width + col]);
    }
  }
}

}  // namespace klavora::capture::x11
