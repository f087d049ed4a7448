/*
 * Reads the displays and top-level windows an X server has to offer and turns them into the
 * content lists the capture code works with. Displays come from the randr monitors, or from the
 * whole screen when none are reported, and windows from the root's children. The window pass runs
 * in stages that depend on each other: list the children, find the client window inside each
 * frame, choose which to list, then read names, process and state from the chosen client. Within a
 * stage, requests for many windows are sent before the first reply is read, so the cost is a few
 * round trips instead of several per window. A window that closes between stages yields null
 * replies and is skipped.
 */
#include "x11/content.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/res.h>

#include "klavora/base/json.h"
#include "klavora/capture/gdk_scale.h"

namespace klavora::capture::x11 {
namespace {

// Layers, in the numbering the rest of the program knows (0 for ordinary application windows).
constexpr std::int32_t kLayerBelow = -1;
constexpr std::int32_t kLayerNormal = 0;
// Only a window still on the normal layer is moved here or below by its _NET_WM_STATE; docks and
// popups keep their own layer.
constexpr std::int32_t kLayerAbove = 3;
constexpr std::int32_t kLayerDock = 20;
constexpr std::int32_t kLayerPopup = 101;

// IconicState in the ICCCM numbering of WM_STATE, which means the window is minimised.
constexpr std::uint32_t kWmStateIconic = 3;

// An absent or unreadable property stays at these defaults. Format 0 makes longs() return an empty
// list, so callers test for emptiness and need no separate error path.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;

  bool empty() const { return bytes.empty(); }
  std::vector<std::uint32_t> longs() const {
    std::vector<std::uint32_t> out;
    // XCB delivers format 32 items as four bytes each, even where a C long has eight, so they are
    // copied as 32-bit values. Other formats give an empty list, which keeps text from being read
    // as numbers.
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

// Only sends the request; take_property must later collect the reply with the same cookie. The
// length 4096 counts four-byte units, so at most 16384 bytes of a value come back. The 0 before
// the window leaves the property in place on the server.
xcb_get_property_cookie_t ask_property(Connection& conn, xcb_window_t window, xcb_atom_t atom) {
  return xcb_get_property(conn.raw(), 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
}

Property take_property(Connection& conn, xcb_get_property_cookie_t cookie) {
  Property out;
  Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn.raw(), cookie, nullptr));
  // A null reply means the request failed, for example because the window is gone. Type NONE is
  // how the server reports a property that does not exist. Both end as an empty Property.
  if (!reply || reply->type == XCB_ATOM_NONE) return out;
  out.type = reply->type;
  out.format = reply->format;
  int length = xcb_get_property_value_length(reply.get());
  if (length > 0) out.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
  return out;
}

// Latin-1 codes equal the first 256 Unicode code points, so each byte from 0x80 up becomes two
// UTF-8 bytes. For example 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The first string of a property holding NUL-separated strings.
std::string first_string(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Tests for at least one shared pixel with a width x height area at the origin. Edges are
// exclusive: x = -100 with width 100 ends at 0 and does not count, while width 101 does. The sums
// are made in signed 64 bits so that a negative position plus a large size cannot wrap.
bool intersects(const PixelRect& a, std::int64_t width, std::int64_t height) {
  return a.width > 0 && a.height > 0 && a.x < width && a.y<height&& static_cast<std::int64_t>(a.x) + a.width> 0 &&
         static_cast<std::int64_t>(a.y) + a.height > 0;
}

// One child of the root, filled in over two steps: first from its own attributes, then by
// find_clients. A client of 0 means no WM_STATE has been found yet. An entry whose window vanished
// keeps input_output false, and that drops it from the listing.
struct TopLevel {
  xcb_window_t window = 0;
  bool viewable = false;
  bool input_output = false;
  bool override_redirect = false;
  PixelRect pixels;
  xcb_window_t client = 0;  // the window carrying WM_STATE, when there is one
  std::uint32_t wm_state = 0;
};

// Finds, inside the given top-level windows without a state of their own, the window carrying WM_STATE:
// with a reparenting window manager that is the application's window inside the frame (one or two
// levels down).
void find_clients(Connection& conn, const std::vector<TopLevel*>& tops, xcb_atom_t wm_state) {
  std::vector<std::pair<TopLevel*, xcb_window_t>> parents;
  for (TopLevel* t : tops) parents.emplace_back(t, t->window);
  // The first pass looks at the children of each top-level window, the second at their children.
  // Only windows whose top-level has no client yet are carried into the second pass, so a match
  // near the frame wins over a deeper one.
  for (int depth = 0; depth < 2 && !parents.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> tree_cookies;
    tree_cookies.reserve(parents.size());
    for (auto& [top, parent] : parents) tree_cookies.push_back(xcb_query_tree(conn.raw(), parent));
    struct Probe {
      TopLevel* top;
      xcb_window_t window;
      xcb_get_property_cookie_t cookie;
    };
    std::vector<Probe> probes;
    for (size_t i = 0; i < parents.size(); ++i) {
      Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn.raw(), tree_cookies[i], nullptr));
      // A parent that closed meanwhile adds no probes; its top-level simply keeps client 0.
      if (!tree) continue;
      const xcb_window_t* kids = xcb_query_tree_children(tree.get());
      int count = xcb_query_tree_children_length(tree.get());
      for (int k = 0; k < count; ++k) {
        probes.push_back(
            {parents[i].first, kids[k], xcb_get_property(conn.raw(), 0, kids[k], wm_state, wm_state, 0, 2)});
      }
    }
    for (auto& probe : probes) {
      // The reply is taken even when this top-level already has its client, because each request
      // sent needs its reply collected. The first match in child order is kept.
      auto longs = take_property(conn, probe.cookie).longs();
      if (!longs.empty() && probe.top->client == 0) {
        probe.top->client = probe.window;
        probe.top->wm_state = longs[0];
      }
    }
    std::vector<std::pair<TopLevel*, xcb_window_t>> next;
    for (auto& probe : probes) {
      if (probe.top->client == 0) next.emplace_back(probe.top, probe.window);
    }
    parents = std::move(next);
  }
}

// Reads the process id the server itself recorded for the window's connection. Entries of another
// kind, or without a value, are passed over; nullopt makes the caller fall back to what the window
// states about itself.
std::optional<pid_t> client_pid(Connection& conn, xcb_res_query_client_ids_cookie_t cookie) {
  Owned<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(conn.raw(), cookie, nullptr));
  if (!reply) return std::nullopt;
  auto it = xcb_res_query_client_ids_ids_iterator(reply.get());
  for (; it.rem > 0; xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
  }
  return std::nullopt;
}

// A running window manager names its check window on the root, and the window names itself (EWMH).
// Without one, plain top-level windows are the clients.
bool window_manager_running(Connection& conn) {
  const xcb_atom_t check = conn.atom("_NET_SUPPORTING_WM_CHECK");
  auto on_root =
      take_property(conn, xcb_get_property(conn.raw(), 0, conn.root(), check, XCB_ATOM_WINDOW, 0, 1)).longs();
  if (on_root.empty()) return false;
  // The root property can outlive the window manager that set it. Asking the named window for the
  // same property tells a live one from a leftover: the window must still exist and name itself.
  auto on_self = take_property(conn, xcb_get_property(conn.raw(), 0, on_root[0], check, XCB_ATOM_WINDOW, 0, 1)).longs();
  return !on_self.empty() && on_self[0] == on_root[0];
}

std::string host_name() {
  char buf[256] = {0};
  // The buffer is zeroed and its last byte held back from the call, so the name is terminated even
  // if it was cut to fit.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

// A scale below 1 is treated as 1, which also rules out division by zero. At scale 2, a 2560x1440
// monitor at x = 2560 becomes 1280x720 points at x = 1280.
std::vector<ContentDisplay> displays_from_monitors(const std::vector<Monitor>& monitors, int scale) {
  if (scale < 1) scale = 1;
  std::vector<ContentDisplay> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    ContentDisplay d;
    d.pixels = m.pixels;
    d.info.id = m.id;
    d.info.x = static_cast<double>(m.pixels.x) / scale;
    d.info.y = static_cast<double>(m.pixels.y) / scale;
    // Sizes are divided as whole numbers and round down, so 1367 pixels at scale 2 give 683
    // points, while the positions above keep their fraction.
    d.info.width = m.pixels.width / static_cast<std::uint32_t>(scale);
    d.info.height = m.pixels.height / static_cast<std::uint32_t>(scale);
    d.info.scale = static_cast<float>(scale);
    out.push_back(d);
  }
  auto main = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  if (main == monitors.end()) {
    main = std::find_if(monitors.begin(), monitors.end(),
                        [](const Monitor& m) { return m.pixels.x == 0 && m.pixels.y == 0; });
  }
  if (main == monitors.end()) main = monitors.begin();
  // The index carries over because `out` was built in the order of `monitors`. With an empty list,
  // begin() equals end() and no display is marked.
  if (main != monitors.end()) out[static_cast<size_t>(main - monitors.begin())].info.is_main = true;
  return out;
}

CaptureResult<std::vector<ContentDisplay>> read_displays(Connection& conn) {
  std::vector<Monitor> monitors;
  if (conn.has_randr_monitors()) {
    // The final 1 asks for active monitors only.
    auto cookie = xcb_randr_get_monitors(conn.raw(), conn.root(), 1);
    Owned<xcb_generic_error_t> error;
    xcb_generic_error_t* raw_error = nullptr;
    Owned<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(conn.raw(), cookie, &raw_error));
    // The C call hands over an allocated error through a plain pointer, so it is given to an owner
    // that frees it. A failed request leaves the list empty and ends in the whole-screen fallback
    // below.
    error.reset(raw_error);
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const auto* m = it.data;
        if (m->width == 0 || m->height == 0) continue;
        // The monitor's name is an atom, and its number serves as the display id.
        monitors.push_back({m->name, m->primary != 0, PixelRect{m->x, m->y, m->width, m->height}});
      }
    }
  }
  if (monitors.empty()) {
    // No randr monitors: the whole screen is one display.
    monitors.push_back({1, true, PixelRect{0, 0, conn.root_width(), conn.root_height()}});
  }
  return displays_from_monitors(monitors, gdk_scale());
}

CaptureResult<std::vector<ContentWindow>> read_windows(Connection& conn, Flavour flavour) {
  // Fetching the atoms together first lets the atom calls below, including those inside the
  // per-window loops, be answered from the cache instead of each waiting for the server.
  conn.intern({"WM_STATE", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "UTF8_STRING", "_GTK_APPLICATION_ID",
               "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
               "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
               "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_STATE",
               "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW", "_NET_WM_PID", kContentProtectedProperty});
  const xcb_atom_t wm_state = conn.atom("WM_STATE");
  xcb_connection_t* c = conn.raw();

  auto tree_cookie = xcb_query_tree(c, conn.root());
  const bool managed_desktop = window_manager_running(conn);
  Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, tree_cookie, nullptr));
  // This is the one failure that ends the whole read; trouble with a single window only leaves
  // that window out.
  if (!tree) return fail(CaptureError::capture("cannot read the window tree"));

  // The array lies inside the reply, so `tree` must stay alive as long as `children` is used.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int child_count = xcb_query_tree_children_length(tree.get());

  // Root children come bottom to top.
  std::vector<TopLevel> tops(static_cast<size_t>(child_count));
  {
    std::vector<xcb_get_window_attributes_cookie_t> attr_cookies;
    std::vector<xcb_get_geometry_cookie_t> geo_cookies;
    std::vector<xcb_get_property_cookie_t> state_cookies;
    for (int i = 0; i < child_count; ++i) {
      attr_cookies.push_back(xcb_get_window_attributes(c, children[i]));
      geo_cookies.push_back(xcb_get_geometry(c, children[i]));
      state_cookies.push_back(xcb_get_property(c, 0, children[i], wm_state, wm_state, 0, 2));
    }
    for (int i = 0; i < child_count; ++i) {
      TopLevel& t = tops[static_cast<size_t>(i)];
      t.window = children[i];
      Owned<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, attr_cookies[i], nullptr));
      Owned<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookies[i], nullptr));
      // Taken before the check below so that the reply is collected for vanished windows too.
      Property state = take_property(conn, state_cookies[i]);
      if (!attrs || !geo) continue;  // gone meanwhile
      t.input_output = attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
      t.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      t.override_redirect = attrs->override_redirect != 0;
      // X reports width and height without the border, while x and y name the border's outer
      // corner. A 100 pixel wide window with a border of 2 therefore covers 104 pixels.
      t.pixels = PixelRect{geo->x, geo->y, static_cast<std::uint32_t>(geo->width + 2 * geo->border_width),
                           static_cast<std::uint32_t>(geo->height + 2 * geo->border_width)};
      auto longs = state.longs();
      // The top-level carries WM_STATE itself, as under a window manager that does not reparent,
      // so it is its own client and needs no search.
      if (!longs.empty()) {
        t.client = t.window;
        t.wm_state = longs[0];
      }
    }
  }
  {
    std::vector<TopLevel*> pending;
    for (auto& t : tops) {
      // Override-redirect windows such as menus bypass the window manager, so no client is looked
      // for inside them. The pointers into `tops` stay valid because the vector is not resized
      // after this.
      if (t.input_output && t.client == 0 && !t.override_redirect) pending.push_back(&t);
    }
    find_clients(conn, pending, wm_state);
  }

  struct Listed {
    TopLevel* top;
    xcb_window_t client;
    bool popup;
  };
  std::vector<Listed> listed;
  // A window with a client is listed under that client, even when minimised. An override-redirect
  // window counts as a popup, and only while it is mapped. Any other window is listed only when no
  // window manager runs; under one, a top-level without WM_STATE is not an application window.
  for (auto& t : tops) {
    if (!t.input_output) continue;
    if (t.client != 0) {
      listed.push_back({&t, t.client, false});
    } else if (t.override_redirect) {
      if (t.viewable) listed.push_back({&t, t.window, true});
    } else if (!managed_desktop) {
      listed.push_back({&t, t.window, false});
    }
  }

  // Everything else about each listed window, asked in one batch.
  const xcb_atom_t net_wm_name = conn.atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = conn.atom("UTF8_STRING");
  const xcb_atom_t gtk_app_id = conn.atom("_GTK_APPLICATION_ID");
  const xcb_atom_t window_type = conn.atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t net_state = conn.atom("_NET_WM_STATE");
  const xcb_atom_t net_pid = conn.atom("_NET_WM_PID");
  const xcb_atom_t protection = conn.atom(kContentProtectedProperty);
  // The cookies of one listed window, kept at the same index as in `listed`. `res` is only set
  // when the extension is there, so `has_res` must be checked before it is used.
  struct Asked {
    xcb_get_property_cookie_t net_name, name, wm_class, app_id, type, state, pid, machine, protected_;
    xcb_get_window_attributes_cookie_t client_attrs;
    xcb_res_query_client_ids_cookie_t res;
    bool has_res = false;
  };
  std::vector<Asked> asked(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    xcb_window_t w = listed[i].client;
    Asked& a = asked[i];
    a.net_name = ask_property(conn, w, net_wm_name);
    a.name = ask_property(conn, w, XCB_ATOM_WM_NAME);
    a.wm_class = ask_property(conn, w, XCB_ATOM_WM_CLASS);
    a.app_id = ask_property(conn, w, gtk_app_id);
    a.type = ask_property(conn, w, window_type);
    a.state = ask_property(conn, w, net_state);
    a.pid = ask_property(conn, w, net_pid);
    a.machine = ask_property(conn, w, XCB_ATOM_WM_CLIENT_MACHINE);
    a.protected_ = ask_property(conn, w, protection);
    a.client_attrs = xcb_get_window_attributes(c, w);
    if (conn.has_res_client_ids()) {
      xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      a.res = xcb_res_query_client_ids(c, 1, &spec);
      a.has_res = true;
    }
  }

  const pid_t own_pid = getpid();
  const std::string own_host = host_name();
  const int scale = gdk_scale();
  std::vector<ContentWindow> out;
  for (size_t i = 0; i < listed.size(); ++i) {
    Asked& a = asked[i];
    const TopLevel& top = *listed[i].top;
    // The replies for a window are all collected before the check that may skip it, so none stay
    // queued on the connection.
    Property net_name = take_property(conn, a.net_name);
    Property name = take_property(conn, a.name);
    Property wm_class = take_property(conn, a.wm_class);
    Property app_id = take_property(conn, a.app_id);
    Property type = take_property(conn, a.type);
    Property state = take_property(conn, a.state);
    Property pid_prop = take_property(conn, a.pid);
    Property machine = take_property(conn, a.machine);
    Property protected_prop = take_property(conn, a.protected_);
    Owned<xcb_get_window_attributes_reply_t> client_attrs(xcb_get_window_attributes_reply(c, a.client_attrs, nullptr));
    std::optional<pid_t> pid = a.has_res ? client_pid(conn, a.res) : std::nullopt;
    if (!client_attrs) continue;  // closed while we looked

    // Popups start on the popup layer by virtue of being override-redirect; the window type may
    // then change the layer, and types not named here leave it as it is.
    std::int32_t layer = listed[i].popup ? kLayerPopup : kLayerNormal;
    bool desktop = false;
    for (std::uint32_t t : type.longs()) {
      if (t == conn.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) desktop = true;
      else if (t == conn.atom("_NET_WM_WINDOW_TYPE_DOCK")) layer = kLayerDock;
      else if (t == conn.atom("_NET_WM_WINDOW_TYPE_MENU") || t == conn.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") ||
               t == conn.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU") || t == conn.atom("_NET_WM_WINDOW_TYPE_TOOLTIP") ||
               t == conn.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"))
        layer = kLayerPopup;
    }
    if (desktop) continue;  // the desktop background is never offered
    if (layer == kLayerNormal) {
      for (std::uint32_t s : state.longs()) {
        if (s == conn.atom("_NET_WM_STATE_ABOVE")) layer = kLayerAbove;
        else if (s == conn.atom("_NET_WM_STATE_BELOW")) layer = kLayerBelow;
      }
    }

    ContentWindow w;
    // The id is the application's own window, but position and size come from the top-level, so
    // the frame includes the window manager's decorations.
    w.info.id = listed[i].client;
    w.top_level = top.window;
    w.pixels = top.pixels;
    w.scale = static_cast<float>(scale);
    w.info.frame =
        WindowFrame{static_cast<double>(top.pixels.x) / scale, static_cast<double>(top.pixels.y) / scale,
                    static_cast<double>(top.pixels.width) / scale, static_cast<double>(top.pixels.height) / scale};
    w.info.layer = layer;
    // A missing property, or one that is not in 32-bit format, leaves the flag at its default.
    if (auto longs = protected_prop.longs(); !longs.empty()) w.content_protected = longs[0] != 0;
    bool client_viewable = client_attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    // Both windows must be viewable, since a window manager may unmap the client while its frame
    // stays mapped, or the reverse. A window wholly outside the root's area does not count as on
    // screen either.
    w.info.on_screen = top.viewable && client_viewable && top.wm_state != kWmStateIconic &&
                       intersects(top.pixels, conn.root_width(), conn.root_height());

    std::string title;
    // The modern name is used only if it is typed as UTF-8 and really is valid. Otherwise the
    // older WM_NAME is tried, and any bytes there that are not declared and valid UTF-8 are read
    // as Latin-1, so the title comes out as valid UTF-8 either way.
    if (net_name.type == utf8 && json::is_valid_utf8(net_name.bytes)) title = first_string(net_name.bytes);
    if (title.empty() && !name.empty()) {
      std::string raw = first_string(name.bytes);
      title = name.type == utf8 && json::is_valid_utf8(raw) ? raw : latin1_to_utf8(raw);
    }
    w.info.title = non_empty(title);

    // Ours when the window's connection belongs to this process (the X server knows the process id of
    // local clients); else by the process id the window states for this host.
    bool ours = false;
    // When the server knows the process id it settles the matter, and the window's own claim is
    // not consulted.
    if (pid) {
      ours = *pid == own_pid;
    } else if (auto longs = pid_prop.longs(); !longs.empty()) {
      // Process ids are unique only within one machine, so a remote client could carry the same
      // number; the host name must match too.
      ours = static_cast<pid_t>(longs[0]) == own_pid && first_string(machine.bytes) == own_host;
    }
    if (ours) {
      w.info.bundle_id = kOwnAppId;
      w.info.app_name = kOwnAppName;
    } else {
      std::string klass;
      if (!wm_class.empty()) {
        // WM_CLASS holds the instance and then the class, each ended by a NUL. From
        // "xterm\0XTerm\0" this takes "XTerm"; without a NUL the class stays empty.
        size_t nul = wm_class.bytes.find('\0');
        if (nul != std::string::npos) klass = first_string(wm_class.bytes.substr(nul + 1));
      }
      std::string id = first_string(app_id.bytes);
      if (!json::is_valid_utf8(id)) id.clear();
      if (!json::is_valid_utf8(klass)) klass = latin1_to_utf8(klass);
      if (!id.empty() || !klass.empty()) {
        // The GTK application id is preferred as identifier and the class as display name, each
        // standing in for the other when one is empty. With both empty, the two fields are left
        // unset.
        w.info.bundle_id = !id.empty() ? id : klass;
        w.info.app_name = !klass.empty() ? klass : id;
      }
    }
    // The filter comes this late because on_screen depends on the client's attributes, which
    // arrive with the second batch.
    if (flavour == Flavour::listing && !w.info.on_screen) continue;
    out.push_back(std::move(w));
  }
  std::reverse(out.begin(), out.end());  // frontmost first
  return out;
}

// Displays are read first, and a failure in either half fails the whole result, so a caller never
// receives displays without the window list or the reverse.
CaptureResult<ShareableContent> read_content(Connection& conn, Flavour flavour) {
  ShareableContent content;
  auto displays = read_displays(conn);
  if (!displays) return fail(displays.error());
  content.displays = std::move(*displays);
  auto windows = read_windows(conn, flavour);
  if (!windows) return fail(windows.error());
  content.windows = std::move(*windows);
  return content;
}

}  // namespace klavora::capture::x11
