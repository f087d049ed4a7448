/*
 * Opens an X connection, finds out which extensions are usable, and caches atoms. open connects,
 * picks the screen and runs negotiate once, before anyone else has the object, so the extension
 * flags need no lock. Atoms are looked up later, possibly from several threads, and atoms_mutex_
 * guards their map but is not held while waiting for the server. A missing extension or failed
 * version query only leaves its flag off; opening still succeeds.
 */
#include "x11/connection.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace klavora::capture::x11 {
namespace {

// The index is the core protocol's error code, so the order is fixed: 3 is BadWindow, 8 BadMatch.
// Codes from 18 on lie past the table and belong to extensions.
const char* error_name(std::uint8_t code) {
  static const char* names[] = {"Success",   "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                "BadAccess", "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice",
                                "BadName",   "BadLength",  "BadImplementation"};
  return code < sizeof(names) / sizeof(names[0]) ? names[code] : "extension error";
}

bool present(xcb_connection_t* c, xcb_extension_t* ext) {
  // The answer belongs to xcb's own cache and must not be freed, unlike the replies held in Owned.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
  return data != nullptr && data->present;
}

}  // namespace

// Accepts null, which xcb gives when the connection broke before an answer came. A refused
// GetImage reads like "X error 8 (BadMatch) in request 73.0".
std::string describe(const xcb_generic_error_t* e) {
  if (e == nullptr) return "no reply from the X server";
  return "X error " + std::to_string(e->error_code) + " (" + error_name(e->error_code) + ") in request " +
         std::to_string(e->major_code) + "." + std::to_string(e->minor_code);
}

CaptureResult<std::unique_ptr<Connection>> Connection::open(const char* display_name) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display_name, &screen_number);
  if (c == nullptr || xcb_connection_has_error(c)) {
    // A connection in error still has to be released with xcb_disconnect.
    if (c != nullptr) xcb_disconnect(c);
    return fail(CaptureError::capture("cannot open the X display"));
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // The display name selects the screen: ":0.1" gives screen_number 1, so the iterator moves once.
  // The rem test stops it at the end of the list.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) {
    xcb_disconnect(c);
    return fail(CaptureError::capture("the X display has no screen"));
  }
  std::unique_ptr<Connection> conn(new Connection());
  // From here the destructor disconnects; the failures above had to do it by hand.
  conn->conn_ = c;
  // Points into the setup data that xcb owns, so it is valid only as long as conn_ is open.
  conn->screen_ = it.data;
  conn->negotiate();
  return conn;
}

Connection::~Connection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

void Connection::negotiate() {
  // Every extension is asked for its version first (several refuse requests before that); the
  // questions are sent together and answered in one round trip.
  bool want_shm = present(conn_, &xcb_shm_id);
  bool want_composite = present(conn_, &xcb_composite_id);
  bool want_xfixes = present(conn_, &xcb_xfixes_id);
  bool want_randr = present(conn_, &xcb_randr_id);
  bool want_res = present(conn_, &xcb_res_id);
  bool want_shape = present(conn_, &xcb_shape_id);
  // The zeroed cookies are placeholders; a reply is awaited only under the same want_ flag that
  // sent its request.
  xcb_shm_query_version_cookie_t shm_c{};
  xcb_composite_query_version_cookie_t comp_c{};
  xcb_xfixes_query_version_cookie_t fix_c{};
  xcb_randr_query_version_cookie_t randr_c{};
  xcb_res_query_version_cookie_t res_c{};
  xcb_shape_query_version_cookie_t shape_c{};
  if (want_shm) shm_c = xcb_shm_query_version(conn_);
  if (want_composite) comp_c = xcb_composite_query_version(conn_, 0, 4);
  if (want_xfixes) fix_c = xcb_xfixes_query_version(conn_, 4, 0);
  if (want_randr) randr_c = xcb_randr_query_version(conn_, 1, 5);
  if (want_res) res_c = xcb_res_query_version(conn_, 1, 2);
  if (want_shape) shape_c = xcb_shape_query_version(conn_);
  if (want_shm) {
    Owned<xcb_shm_query_version_reply_t> r(xcb_shm_query_version_reply(conn_, shm_c, nullptr));
    shm_ = r != nullptr;
  }
  if (want_composite) {
    Owned<xcb_composite_query_version_reply_t> r(xcb_composite_query_version_reply(conn_, comp_c, nullptr));
    // The version asked for is 0.4, but 0.2 is enough: 0.1 leaves the flag off, 0.2 and 1.0 set
    // it.
    composite_ = r && (r->major_version > 0 || r->minor_version >= 2);
  }
  if (want_xfixes) {
    Owned<xcb_xfixes_query_version_reply_t> r(xcb_xfixes_query_version_reply(conn_, fix_c, nullptr));
    xfixes_ = r && r->major_version >= 1;
  }
  if (want_randr) {
    Owned<xcb_randr_query_version_reply_t> r(xcb_randr_query_version_reply(conn_, randr_c, nullptr));
    // Monitors came with RandR 1.5, so 1.4 leaves this off and 1.5 or 2.0 sets it.
    randr_monitors_ = r && (r->major_version > 1 || (r->major_version == 1 && r->minor_version >= 5));
  }
  if (want_res) {
    Owned<xcb_res_query_version_reply_t> r(xcb_res_query_version_reply(conn_, res_c, nullptr));
    res_client_ids_ = r && (r->server_major > 1 || (r->server_major == 1 && r->server_minor >= 2));
  }
  if (want_shape) {
    Owned<xcb_shape_query_version_reply_t> r(xcb_shape_query_version_reply(conn_, shape_c, nullptr));
    if (r && (r->major_version > 1 || r->minor_version >= 1)) {
      shape_ = true;
      // The server assigns each extension its event numbers when it starts, so the base must be
      // read from it and added to the extension's own event codes. The pointer is not null here,
      // as present() has checked it.
      shape_event_ = xcb_get_extension_data(conn_, &xcb_shape_id)->first_event;
    }
  }
}

// The lock is released during the round trip, so two threads may ask for the same new name at
// once; the server gives both the same atom, and storing it twice does no harm.
xcb_atom_t Connection::atom(const std::string& name) {
  {
    std::lock_guard lock(atoms_mutex_);
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
  }
  // The 0 turns off "only if exists": an unknown name is created on the server.
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
  xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  // A failure is returned as XCB_ATOM_NONE but not cached, so a later call asks again.
  if (value != XCB_ATOM_NONE) {
    std::lock_guard lock(atoms_mutex_);
    atoms_[name] = value;
  }
  return value;
}

// Fills the cache ahead of atom(): all requests go out before the first reply is awaited, so
// twenty names cost about one round trip instead of twenty.
void Connection::intern(std::initializer_list<const char*> names) {
  std::vector<std::pair<std::string, xcb_intern_atom_cookie_t>> pending;
  {
    std::lock_guard lock(atoms_mutex_);
    for (const char* name : names) {
      std::string key(name);
      // Names already known are not asked again.
      if (atoms_.count(key)) continue;
      pending.emplace_back(key, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(key.size()), key.data()));
    }
  }
  for (auto& [name, cookie] : pending) {
    Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
    // A name that failed is left out without an error; atom() will ask for it when it is needed.
    if (reply && reply->atom != XCB_ATOM_NONE) {
      std::lock_guard lock(atoms_mutex_);
      atoms_[name] = reply->atom;
    }
  }
}

}  // namespace klavora::capture::x11
