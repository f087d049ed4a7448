#pragma once
// One XCB connection with the extensions the capture engine uses, their versions negotiated once.
// XCB reports errors per request, so a window that vanishes mid-capture is an error value, not a crash.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include <xcb/xcb.h>

#include "klavora/capture/error.h"

namespace klavora::capture::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// A reply or error allocated by XCB.
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

class Connection {
 public:
  // Opens the display named by DISPLAY (or `display_name`).
  static CaptureResult<std::unique_ptr<Connection>> open(const char* display_name = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* raw() const { return conn_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  std::uint16_t root_width() const { return screen_->width_in_pixels; }
  std::uint16_t root_height() const { return screen_->height_in_pixels; }
  // True when the connection broke (server gone).
  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

  // Interned atom, cached; 0 when it cannot be had.
  xcb_atom_t atom(const std::string& name);
  // Interns several atoms in one round trip (later `atom` calls find them cached).
  void intern(std::initializer_list<const char*> names);

  bool has_shm() const { return shm_; }
  bool has_composite() const { return composite_; }  // with NameWindowPixmap
  bool has_xfixes() const { return xfixes_; }        // with GetCursorImage
  bool has_randr_monitors() const { return randr_monitors_; }
  bool has_res_client_ids() const { return res_client_ids_; }
  bool has_shape() const { return shape_; }
  // The code of the SHAPE extension's ShapeNotify event (when it is there).
  std::uint8_t shape_event() const { return shape_event_; }

 private:
  Connection() = default;
  void negotiate();

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool shm_ = false;
  bool composite_ = false;
  bool xfixes_ = false;
  bool randr_monitors_ = false;
  bool res_client_ids_ = false;
  bool shape_ = false;
  std::uint8_t shape_event_ = 0;
  std::mutex atoms_mutex_;
  std::map<std::string, xcb_atom_t> atoms_;
};

// "X error 8 (BadMatch) in request 140.44"
std::string describe(const xcb_generic_error_t* error);

// Blends premultiplied ARGB `src` over a BGRX destination pixel in place.
inline void blend_premultiplied(std::uint8_t* dst, std::uint32_t argb) {
  std::uint32_t a = argb >> 24;
  if (a == 0) return;
  std::uint32_t r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  if (a == 255) {
    dst[0] = static_cast<std::uint8_t>(b);
    dst[1] = static_cast<std::uint8_t>(g);
    dst[2] = static_cast<std::uint8_t>(r);
    return;
  }
  std::uint32_t keep = 255 - a;
  auto mix = [keep](std::uint32_t s, std::uint32_t d) {
    std::uint32_t v = s + (d * keep + 127) / 255;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
  };
  dst[0] = mix(b, dst[0]);
  dst[1] = mix(g, dst[1]);
  dst[2] = mix(r, dst[2]);
}

}  // namespace klavora::capture::x11
