/*
 * Caches what the X server says about the screen and reads it again only when needed. Once
 * follow() has succeeded, windows() and wallpaper() first drain the event queue through
 * take_events(), which only drops cached entries and raises stale flags; the server is asked again
 * where a flag is up. pixmap() and shown_part() fill their maps on demand but do not drain the
 * queue, so they are as fresh as the latest windows() or wallpaper() call, and a frame should
 * begin with windows(). Without follow() the maps stay empty and each pixmap is the caller's until
 * release().
 */
#include "x11/window_stack.h"

#include <algorithm>
#include <cstring>

#include <xcb/composite.h>
#include <xcb/shape.h>

#include "klavora/base/log.h"

namespace klavora::capture::x11 {
namespace {

constexpr const char* kLog = "klavora_capture::x11";

}  // namespace

// Pixmaps live in the server, so the ids still held are freed here; a zero entry only records that
// naming failed. The flush is needed because xcb buffers requests, and conn_ must still be open.
WindowStack::~WindowStack() {
  for (const auto& [window, pixmap] : pixmaps_) {
    if (pixmap != 0) xcb_free_pixmap(conn_.raw(), pixmap);
  }
  if (!pixmaps_.empty()) xcb_flush(conn_.raw());
}

bool WindowStack::follow() {
  if (following_) return true;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The checked request waits for the server's answer, so following_ turns true only once the
  // selection holds. Otherwise the caches would be relied on with no events arriving to expire
  // them.
  Owned<xcb_generic_error_t> error(xcb_request_check(
      conn_.raw(), xcb_change_window_attributes_checked(conn_.raw(), conn_.root(), XCB_CW_EVENT_MASK, &mask)));
  if (error) {
    log::debug(kLog, "window changes cannot be followed", {{"error", describe(error.get())}});
    return false;
  }
  // What changed before the events were selected is not reported: read everything once more.
  following_ = true;
  stale_ = true;
  wallpaper_stale_ = true;
  return true;
}

void WindowStack::forget_pixmap(xcb_window_t window) {
  auto it = pixmaps_.find(window);
  if (it == pixmaps_.end()) return;
  if (it->second != 0) xcb_free_pixmap(conn_.raw(), it->second);
  pixmaps_.erase(it);
}

void WindowStack::forget(xcb_window_t window) {
  forget_pixmap(window);
  shapes_.erase(window);
}

// Takes the events waiting on the connection without blocking and discards those it has no case
// for, so nothing else can count on reading events from the same connection.
void WindowStack::take_events() {
  const xcb_atom_t wallpaper_atom = conn_.atom("_XROOTPMAP_ID");
  while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_.raw())) {
    Owned<xcb_generic_event_t> event(raw);
    // The top bit marks an event sent by a client with SendEvent; masked off, 150 is handled as
    // 22, ConfigureNotify, like the server's own.
    switch (event->response_type & 0x7f) {
      case 0:
        // An error of a request nobody checked (a pixmap freed after its window went): nothing to do.
        break;
      case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
        auto known =
            std::find_if(windows_.begin(), windows_.end(), [&](const TopWindow& w) { return w.window == e->window; });
        // Both sides of the comparison are outer sizes: 200 wide with a border of 2 is 204, as
        // read() stores it.
        const std::int64_t width = e->width + 2 * e->border_width, height = e->height + 2 * e->border_width;
        // A window of a new size has new off-screen pixels; a move or a restacking keeps them.
        if (known == windows_.end() || known->x1 - known->x0 != width || known->y1 - known->y0 != height) {
          forget(e->window);
        }
        stale_ = true;
        break;
      }
      case XCB_MAP_NOTIFY:
        forget(reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window);
        stale_ = true;
        break;
      case XCB_UNMAP_NOTIFY:
        forget(reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window);
        stale_ = true;
        break;
      case XCB_DESTROY_NOTIFY:
        forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window);
        stale_ = true;
        break;
      case XCB_REPARENT_NOTIFY:
        forget(reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get())->window);
        stale_ = true;
        break;
      case XCB_CREATE_NOTIFY:
      case XCB_GRAVITY_NOTIFY:
      case XCB_CIRCULATE_NOTIFY: stale_ = true; break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (e->window == conn_.root() && e->atom == wallpaper_atom) wallpaper_stale_ = true;
        break;
      }
      default:
        if (conn_.has_shape() && (event->response_type & 0x7f) == conn_.shape_event() + XCB_SHAPE_NOTIFY) {
          const auto* e = reinterpret_cast<const xcb_shape_notify_event_t*>(event.get());
          if (e->shape_kind == XCB_SHAPE_SK_BOUNDING) shapes_.erase(e->affected_window);
        }
        break;
    }
  }
}

void WindowStack::read() {
  ++reads_;
  windows_.clear();
  xcb_connection_t* c = conn_.raw();
  Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, conn_.root()), nullptr));
  if (!tree) return;
  // QueryTree lists children bottom to top, and windows_ keeps that order. The array lies inside
  // the reply, so tree has to outlive both loops.
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attr_cookies;
  std::vector<xcb_get_geometry_cookie_t> geo_cookies;
  attr_cookies.reserve(static_cast<std::size_t>(count));
  geo_cookies.reserve(static_cast<std::size_t>(count));
  // The requests for all children go out before the first reply is awaited. For 30 windows the 60
  // answers then cost about one round trip rather than 60.
  for (int i = 0; i < count; ++i) {
    attr_cookies.push_back(xcb_get_window_attributes(c, kids[i]));
    geo_cookies.push_back(xcb_get_geometry(c, kids[i]));
  }
  for (int i = 0; i < count; ++i) {
    Owned<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, attr_cookies[i], nullptr));
    Owned<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookies[i], nullptr));
    if (!attrs || !geo) continue;  // gone meanwhile
    TopWindow w;
    w.window = kids[i];
    w.x0 = geo->x;
    w.y0 = geo->y;
    // The geometry's x and y are the corner outside the border, while width and height leave the
    // border out: x 10, width 200 and border 2 give x1 = 10 + 200 + 4 = 214.
    w.x1 = static_cast<std::int64_t>(geo->x) + geo->width + 2 * geo->border_width;
    w.y1 = static_cast<std::int64_t>(geo->y) + geo->height + 2 * geo->border_width;
    w.depth = geo->depth;
    w.border = geo->border_width;
    w.drawn = attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    windows_.push_back(w);
  }
  // Pixmaps and shapes of windows no longer there (a destroy reported before the list was first read).
  auto gone = [&](xcb_window_t window) {
    // A window still listed but not drawn counts as gone too, so its entries are dropped and asked
    // for again once it shows.
    return std::none_of(windows_.begin(), windows_.end(),
                        [&](const TopWindow& w) { return w.window == window && w.drawn; });
  };
  for (auto it = pixmaps_.begin(); it != pixmaps_.end();) {
    if (gone(it->first)) {
      if (it->second != 0) xcb_free_pixmap(c, it->second);
      it = pixmaps_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(shapes_, [&](const auto& entry) { return gone(entry.first); });
}

// The result refers to the stack's own list, which a later call may clear and refill; copy what
// must last beyond that.
const std::vector<TopWindow>& WindowStack::windows() {
  if (following_) take_events();
  if (!following_ || stale_) {
    // Cleared before reading: a change reported while the list is read makes the next call read again.
    stale_ = false;
    read();
  }
  return windows_;
}

Wallpaper WindowStack::wallpaper() {
  // This drain can also raise stale_ for the window list. The two flags are lowered separately, so
  // windows() still acts on that change later.
  if (following_) take_events();
  if (!following_ || wallpaper_stale_) {
    wallpaper_stale_ = false;
    wallpaper_ = Wallpaper{};
    xcb_connection_t* c = conn_.raw();
    const xcb_atom_t atom = conn_.atom("_XROOTPMAP_ID");
    // Asks for one 32-bit unit of type PIXMAP. A missing property comes back with format 0 and one
    // of another type with no value, so the checks below leave pixmap at none.
    Owned<xcb_get_property_reply_t> prop(
        xcb_get_property_reply(c, xcb_get_property(c, 0, conn_.root(), atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    xcb_pixmap_t pixmap = XCB_NONE;
    if (prop && prop->format == 32 && xcb_get_property_value_length(prop.get()) >= 4) {
      std::memcpy(&pixmap, xcb_get_property_value(prop.get()), 4);
    }
    if (pixmap != XCB_NONE) {
      // Its size says how it repeats; a pixmap already freed by the tool that published it answers
      // nothing.
      Owned<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
      if (geo && geo->width > 0 && geo->height > 0 && geo->depth == conn_.screen()->root_depth) {
        wallpaper_ = Wallpaper{pixmap, geo->width, geo->height};
      } else {
        log::debug(kLog, "published desktop background unusable", {{"pixmap", pixmap}});
      }
    }
  }
  return wallpaper_;
}

std::optional<xcb_pixmap_t> WindowStack::pixmap(xcb_window_t window) {
  if (following_) {
    auto it = pixmaps_.find(window);
    if (it != pixmaps_.end()) {
      // A remembered zero answers at once, which spares each frame a failing round trip for the
      // same window.
      if (it->second == 0) return std::nullopt;
      return it->second;
    }
  }
  xcb_connection_t* c = conn_.raw();
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  Owned<xcb_generic_error_t> error(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
  if (error) {
    // Not redirected (no Composite, or it closed meanwhile): what it covers stays background.
    log::debug(kLog, "window pixels unavailable", {{"window", window}, {"error", describe(error.get())}});
    if (following_) pixmaps_[window] = 0;  // until the window changes
    return std::nullopt;
  }
  if (following_) pixmaps_[window] = pixmap;
  return pixmap;
}

std::optional<std::vector<Box>> WindowStack::shown_part(const TopWindow& window) {
  if (!conn_.has_shape()) return std::nullopt;
  if (following_) {
    // An entry holding none means the whole rectangle shows; that differs from having no entry,
    // when the server has to be asked.
    if (auto it = shapes_.find(window.window); it != shapes_.end()) return it->second;
  }
  xcb_connection_t* c = conn_.raw();
  // Told of every change from now on, before the shape is read, so that none is missed.
  if (following_) xcb_shape_select_input(c, window.window, 1);
  Owned<xcb_shape_get_rectangles_reply_t> reply(
      xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window.window, XCB_SHAPE_SK_BOUNDING), nullptr));
  std::optional<std::vector<Box>> part;
  if (reply) {
    // The server answers in coordinates from the window's inside corner; the boxes are from its outer
    // corner (where its off-screen pixels start).
    const std::int64_t width = window.x1 - window.x0, height = window.y1 - window.y0;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(count));
    bool whole = false;
    for (int i = 0; i < count; ++i) {
      // An unshaped window of 100 x 50 inside a border of 2 is reported as x -2, y -2, 104 x 54.
      // Adding the border gives 0, 0, 104, 54, its full outer rectangle, so whole becomes true.
      Box b{std::max<std::int64_t>(0, rects[i].x + window.border),
            std::max<std::int64_t>(0, rects[i].y + window.border),
            std::min<std::int64_t>(width, rects[i].x + window.border + rects[i].width),
            std::min<std::int64_t>(height, rects[i].y + window.border + rects[i].height)};
      if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
      whole = whole || (b.x0 == 0 && b.y0 == 0 && b.x1 == width && b.y1 == height);
      boxes.push_back(b);
    }
    // If every rectangle was clipped away, the result is an empty list: nothing shows. None would
    // mean the opposite.
    if (!whole) part = std::move(boxes);
  }
  if (following_) shapes_[window.window] = part;
  return part;
}

void WindowStack::release(xcb_pixmap_t pixmap) {
  // While following, pixmaps_ still holds this id and will hand it out again, so freeing it here
  // would leave a dead id in the map.
  if (following_) return;  // kept
  xcb_free_pixmap(conn_.raw(), pixmap);
}

}  // namespace klavora::capture::x11
