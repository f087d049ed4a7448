/*
 * Watches an X display from a thread of its own and records when top-level windows with a
 * WM_WINDOW_ROLE are mapped, moved, resized and unmapped. Events reach run, which hands them to
 * follow and the on_ methods; these keep the latest state of each window in windows_ and append a
 * copy of each change to states_. Both are guarded by mutex_, and changed_ wakes the tests that
 * wait in wait_for_map and wait_for_unmap. Requests to the server are made without the mutex, so a
 * slow answer does not hold up a test.
 */
#include "klavora/testing/window_map_watch.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace klavora::testing {

namespace {

// Frees an xcb reply or error, which the library allocates with malloc and leaves to the caller.
// It cannot be copied, since two owners would free the same memory.
template <typename T>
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

WindowMapWatch::WindowMapWatch() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even when it fails, and that object must be released
  // too.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char name[] = "WM_WINDOW_ROLE";
  // The length leaves out the closing zero: 14 characters. The 0 before it asks the server to
  // create the atom if no program has done so yet.
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
  // Windows made on the root from now on, and the maps of the root's children. Checked: when this
  // returns, the subscription is in force.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  Reply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_change_window_attributes_checked(c, root_, XCB_CW_EVENT_MASK, &mask)));
  // conn_ is not set on this path, so the waits return at once and no thread is started.
  if (error || !atom) {
    xcb_disconnect(c);
    return;
  }
  role_atom_ = atom->atom;
  // Set before the thread starts, because run uses it from its first step.
  conn_ = c;
  thread_ = std::thread([this] { run(); });
}

WindowMapWatch::~WindowMapWatch() {
  stop_ = true;
  // The thread uses the connection, so it must be over before the disconnect. It notices stop_
  // after at most one 100 ms poll if nothing else is going on.
  if (thread_.joinable()) thread_.join();
  if (conn_) xcb_disconnect(conn_);
}

// A new top-level window: its own map and configure events from now on (a window manager may move it
// into a frame of its own, where the root no longer sees them), and its state now, in case it was
// mapped before the subscription took effect.
void WindowMapWatch::follow(std::uint32_t window) {
  {
    std::lock_guard lock(mutex_);
    // The same window can be announced more than once, by its creation and by a later change of
    // parent.
    if (windows_.count(window)) return;
    windows_[window].id = window;
  }
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // The events are asked for before the state is read. A map before that is seen in the state, and
  // a later one brings an event; if both tell of it, on_mapped drops the second.
  xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
  if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED) on_mapped(window);
}

void WindowMapWatch::on_mapped(std::uint32_t window) {
  bool role_known = false;
  {
    std::lock_guard lock(mutex_);
    Seen& seen = windows_[window];
    // A top-level window's map can be reported through the root and through the window itself; one
    // report is enough.
    if (seen.mapped) return;
    seen.id = window;
    seen.mapped = true;
    seen.mapped_at = std::chrono::steady_clock::now();
    ++seen.maps;
    role_known = !seen.role.empty();
  }
  if (!role_known) {
    // The role is read once and then kept for later maps. The length 256 is counted in units of
    // four bytes, so up to 1024 bytes are read.
    Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, role_atom_, XCB_ATOM_STRING, 0, 256), nullptr));
    // Format 8 means plain bytes. A window without the property answers with format 0, and its
    // role stays empty.
    if (value && value->format == 8) {
      std::lock_guard lock(mutex_);
      windows_[window].role.assign(static_cast<const char*>(xcb_get_property_value(value.p)),
                                   static_cast<std::size_t>(xcb_get_property_value_length(value.p)));
    }
  }
  on_configured(window);
}

// The window's place on the root and its size now, while it is mapped.
void WindowMapWatch::on_configured(std::uint32_t window) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    // Windows without a role are followed but never put into states_.
    if (it == windows_.end() || !it->second.mapped || it->second.role.empty()) return;
  }
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
  // The geometry gives a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own corner (0, 0) gives its place on the root in either case.
  Reply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr));
  if (!geometry || !at) return;  // gone already: what was seen last stays
  std::lock_guard lock(mutex_);
  Seen& seen = windows_[window];
  if (!seen.mapped) return;
  seen.x = at->dst_x;
  seen.y = at->dst_y;
  seen.width = geometry->width;
  seen.height = geometry->height;
  // A copy is stored, so earlier positions and sizes stay available after the window changes
  // again.
  states_.push_back(seen);
  changed_.notify_all();
}

void WindowMapWatch::on_unmapped(std::uint32_t window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  // Destroying a mapped window brings an unmap and then a destroy event. The second finds mapped
  // already false and keeps the first time.
  if (it == windows_.end() || !it->second.mapped) return;
  it->second.mapped = false;
  it->second.unmapped_at = std::chrono::steady_clock::now();
  if (!it->second.role.empty()) states_.push_back(it->second);
  changed_.notify_all();
}

void WindowMapWatch::run() {
  pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
  while (!stop_ && !xcb_connection_has_error(conn_)) {
    xcb_generic_event_t* event = xcb_poll_for_event(conn_);
    // The queue is looked at before the poll, because waiting for a reply can read events off the
    // socket into it, and poll would not report those.
    if (!event) {
      poll(&fd, 1, 100);
      continue;
    }
    // The top bit only tells that another client sent the event; without the mask such events
    // would match no case.
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
        // Windows made inside other windows are not top-level.
        if (e->parent == root_) follow(e->window);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        follow(e->window);
        break;
      }
      case XCB_MAP_NOTIFY: on_mapped(reinterpret_cast<xcb_map_notify_event_t*>(event)->window); break;
      case XCB_CONFIGURE_NOTIFY: on_configured(reinterpret_cast<xcb_configure_notify_event_t*>(event)->window); break;
      case XCB_UNMAP_NOTIFY:
      case XCB_DESTROY_NOTIFY:
        // Both events keep the window's id in the same place.
        on_unmapped(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
        break;
      default: break;
    }
    // The event belongs to the caller, who must free it after each round.
    std::free(event);
  }
}

std::vector<WindowMapWatch::Seen> WindowMapWatch::mapped_with_role(const std::string& role) {
  std::vector<Seen> out;
  std::lock_guard lock(mutex_);
  for (const auto& s : states_) {
    bool known = false;
    // Gives each window once, in its first recorded state with the role, even if it has since
    // moved or been unmapped.
    for (const auto& o : out) known = known || o.id == s.id;
    if (s.role == role && !known) out.push_back(s);
  }
  return out;
}

std::optional<WindowMapWatch::Seen> WindowMapWatch::wait_for_map(const std::string& role,
                                                                 std::chrono::milliseconds deadline,
                                                                 const std::function<bool(const Seen&)>& accept,
                                                                 Seen* last) {
  if (!conn_) return std::nullopt;
  std::unique_lock lock(mutex_);
  std::optional<Seen> found;
  // Kept across wake-ups, so each recorded state is looked at once. It starts at 0, so a map from
  // before the call counts too.
  std::size_t looked = 0;
  changed_.wait_for(lock, deadline, [&] {
    for (; looked < states_.size() && !found; ++looked) {
      const Seen& s = states_[looked];
      if (s.role != role) continue;
      // Also set for states that accept turns down, so a test that times out can tell what it saw
      // last.
      if (last) *last = s;
      // accept runs with the mutex held and must not call back into the watch.
      if (!accept || accept(s)) found = s;
    }
    return found.has_value();
  });
  return found;
}

std::optional<WindowMapWatch::Seen> WindowMapWatch::wait_for_unmap(std::uint32_t id,
                                                                   std::chrono::milliseconds deadline) {
  if (!conn_) return std::nullopt;
  std::unique_lock lock(mutex_);
  std::optional<Seen> found;
  changed_.wait_for(lock, deadline, [&] {
    auto it = windows_.find(id);
    // The count of maps tells a window that has gone from one that was never shown.
    if (it != windows_.end() && !it->second.mapped && it->second.maps > 0) found = it->second;
    return found.has_value();
  });
  return found;
}

std::ostream& operator<<(std::ostream& os, const WindowMapWatch::Seen& seen) {
  // The id is in hexadecimal, as X tools print it, and the stream then goes back to decimal: id
  // 4194305 gives 0x400001.
  return os << "window 0x" << std::hex << seen.id << std::dec << " \"" << seen.role << "\" at (" << seen.x << ", "
            << seen.y << ") " << seen.width << " x " << seen.height;
}

}  // namespace klavora::testing
