/*
 * Tracks a closing window over a private X connection until its place on the screen has been
 * repainted. follow subscribes to damage on the root, finds the top-level window and notes what
 * lies under it; it has to run before the window is asked to go. wait then feeds events to heard,
 * which keeps place_ current until the window leaves. From that moment unpainted_ holds the place
 * as a list of boxes, and windows over it and damage reports are subtracted until the list is
 * empty. The members have no lock, so one thread at a time may use an instance.
 */
#include "screen_leave.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace klavora::shell {
namespace {

// An XCB reply (or error), freed when it goes.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

std::unique_ptr<ScreenLeave> ScreenLeave::follow(const std::string& display, std::uint32_t xid) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  std::unique_ptr<ScreenLeave> leave(new ScreenLeave);
  // xcb_connect returns a connection object even on failure, and that too must be disconnected;
  // storing it first leaves this to the destructor.
  leave->conn_ = conn;
  if (xcb_connection_has_error(conn)) return nullptr;
  auto screen = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // The display string may name a screen other than the first, so the iterator is stepped to that
  // one.
  for (int i = 0; i < screen_number && screen.rem > 0; ++i) xcb_screen_next(&screen);
  if (screen.rem <= 0) return nullptr;
  leave->root_ = screen.data->root;
  leave->screen_ = Box{0, 0, screen.data->width_in_pixels, screen.data->height_in_pixels};

  // Whatever is painted on the screen from now on is heard of (without the Damage extension only the
  // unmap is waited for).
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &xcb_damage_id);
  if (damage && damage->present) {
    // The server accepts other Damage requests only after the client has asked for the version.
    Reply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), nullptr));
    const xcb_damage_damage_t id = xcb_generate_id(conn);
    // Raw rectangles report each painted area as it comes, with no need to subtract damage to hear
    // of the next. If creation fails, damage_event_ stays 0 and repainting is not waited for.
    if (version &&
        !Reply<xcb_generic_error_t>(xcb_request_check(
            conn, xcb_damage_create_checked(conn, id, leave->root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES))))
      leave->damage_event_ = damage->first_event;
  }

  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(conn, &xcb_shape_id);
  leave->shape_ = shape && shape->present;

  // The window that holds it on the root.
  std::uint32_t top = xid;
  // Climbs from the client window through any frames until the parent is the root. A parent of
  // none means xid was the root itself.
  for (;;) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, top), nullptr));
    if (!tree) return nullptr;  // gone already
    if (tree->parent == leave->root_ || tree->parent == XCB_NONE) break;
    top = tree->parent;
  }
  if (!leave->take_top(top) || !leave->on_screen_) return nullptr;
  // The windows under it now (the root's children run from the bottom up): those made or raised later
  // stand over the place it leaves.
  Reply<xcb_query_tree_reply_t> stack(xcb_query_tree_reply(conn, xcb_query_tree(conn, leave->root_), nullptr));
  if (stack) {
    const xcb_window_t* children = xcb_query_tree_children(stack.p);
    for (int i = 0, n = xcb_query_tree_children_length(stack.p); i < n && children[i] != top; ++i)
      leave->below_.push_back(children[i]);
  }
  return leave;
}

// Disconnecting also ends the damage object and the event selections, which belong to the
// connection.
ScreenLeave::~ScreenLeave() {
  if (conn_) xcb_disconnect(conn_);
}

bool ScreenLeave::take_top(std::uint32_t window) {
  // Events are selected before the state is read, so a change between the two still arrives as an
  // event. The mask is this connection's own and leaves that of the window manager alone. On
  // failure the members keep their old values.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (Reply<xcb_generic_error_t>(
          xcb_request_check(conn_, xcb_change_window_attributes_checked(conn_, window, XCB_CW_EVENT_MASK, &mask))))
    return false;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
  if (!attributes || !geometry) return false;
  top_ = window;
  on_screen_ = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  place(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width);
  return true;
}

// X gives the outer corner but a size without borders. At x -10 with width 100 and border 2 the
// window spans -10 to 94, clipped to 0 to 94. A window wholly off the screen gives a box with no
// width or height, which left checks for.
void ScreenLeave::place(int x, int y, int width, int height, int border) {
  const Box outer{x, y, x + width + 2 * border, y + height + 2 * border};
  place_ = Box{std::max(outer.x0, screen_.x0), std::max(outer.y0, screen_.y0), std::min(outer.x1, screen_.x1),
               std::min(outer.y1, screen_.y1)};
}

void ScreenLeave::left() {
  // An unmap is often followed by a destroy; the second must not fill unpainted_ again.
  if (gone_) return;
  gone_ = true;
  // With unpainted_ left empty, wait succeeds as soon as the window is gone.
  if (!damage_event_ || place_.x0 >= place_.x1 || place_.y0 >= place_.y1) return;
  // The whole place goes in first, since covered_by can only take away from it. If the stacking
  // order cannot be read, the whole place stays to be painted.
  unpainted_.push_back(place_);
  // Where windows over it stay, nothing is painted again, and nothing needs to be.
  Reply<xcb_query_tree_reply_t> stack(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
  if (!stack) return;
  const xcb_window_t* children = xcb_query_tree_children(stack.p);
  for (int i = 0, n = xcb_query_tree_children_length(stack.p); i < n; ++i)
    if (children[i] != top_ && std::find(below_.begin(), below_.end(), children[i]) == below_.end())
      covered_by(children[i]);
}

void ScreenLeave::covered_by(std::uint32_t window) {
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
  // An unmapped window, or one that went away in the meantime, covers nothing.
  if (!attributes || !g || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return;
  const int x = g->x + g->border_width, y = g->y + g->border_width;  // the window's origin, inside its border
  if (shape_) {
    // Its bounding shape (a window cut to a disc or a ring covers only that).
    Reply<xcb_shape_get_rectangles_reply_t> shape(
        xcb_shape_get_rectangles_reply(conn_, xcb_shape_get_rectangles(conn_, window, XCB_SHAPE_SK_BOUNDING), nullptr));
    if (shape) {
      const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(shape.p);
      // Shape rectangles are relative to the origin inside the border, hence the shift by x and y.
      // An empty shape takes nothing away.
      for (int i = 0, n = xcb_shape_get_rectangles_rectangles_length(shape.p); i < n; ++i)
        painted(Box{x + r[i].x, y + r[i].y, x + r[i].x + r[i].width, y + r[i].y + r[i].height});
      return;
    }
  }
  const int b = g->border_width;
  painted(Box{x - b, y - b, x + g->width + b, y + g->height + b});
}

// Boxes are half open, so touching ones do not overlap. Taking 20 to 40 by 30 to 50 out of a 100
// by 100 box leaves four pieces: the full-width strips 0 to 30 and 50 to 100, and beside the hole
// 0 to 20 and 40 to 100. The pieces never overlap each other.
void ScreenLeave::painted(const Box& b) {
  std::vector<Box> rest;
  for (const Box& u : unpainted_) {
    if (b.x1 <= u.x0 || u.x1 <= b.x0 || b.y1 <= u.y0 || u.y1 <= b.y0) {
      rest.push_back(u);
      continue;
    }
    // What of `u` lies outside `b`: above, below, then left and right of it.
    if (u.y0 < b.y0) rest.push_back({u.x0, u.y0, u.x1, b.y0});
    if (b.y1 < u.y1) rest.push_back({u.x0, b.y1, u.x1, u.y1});
    const int y0 = std::max(u.y0, b.y0), y1 = std::min(u.y1, b.y1);
    if (u.x0 < b.x0) rest.push_back({u.x0, y0, b.x0, y1});
    if (b.x1 < u.x1) rest.push_back({b.x1, y0, u.x1, y1});
  }
  unpainted_.swap(rest);
}

void ScreenLeave::heard(const void* event) {
  // The top bit marks events sent by another client and is masked off to get the type.
  const std::uint8_t type = static_cast<const xcb_generic_event_t*>(event)->response_type & 0x7f;
  switch (type) {
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == top_) left();
      return;
    case XCB_DESTROY_NOTIFY:
      if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == top_) left();
      return;
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (e->window == top_ && !gone_) place(e->x, e->y, e->width, e->height, e->border_width);
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      // A window manager framed it only now: the frame is what stands on the root.
      const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
      // take_top moves the watch to the frame and reads its place; later events of the inner
      // window no longer match top_.
      if (e->window == top_ && !gone_ && e->parent != root_) take_top(e->parent);
      return;
    }
    default:
      // Damage before the window has left is ignored, since it may be the window's own drawing.
      // The area is relative to the root, as the damage was created on it.
      if (damage_event_ && type == damage_event_ + XCB_DAMAGE_NOTIFY && gone_) {
        const xcb_rectangle_t& a = reinterpret_cast<const xcb_damage_notify_event_t*>(event)->area;
        painted(Box{a.x, a.y, a.x + a.width, a.y + a.height});
      }
      return;
  }
}

bool ScreenLeave::wait(std::chrono::steady_clock::time_point deadline) {
  pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
  for (;;) {
    // Events xcb has already read into memory do not make the descriptor readable, so the queue is
    // drained before each poll.
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      heard(event);
      std::free(event);
    }
    // Tested before the deadline, so a finished repaint counts even when time has run out.
    if (gone_ && unpainted_.empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (xcb_connection_has_error(conn_) || now >= deadline) return false;
    // Milliseconds round down, so 0.4 ms left would give 0 and spin; at least 1 is waited. At 350
    // ms left the poll takes at most 100, then everything is looked at again.
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left_ms, 1, 100)));
  }
}

}  // namespace klavora::shell
