/*
 * Translates between the service's JSON and the client's records, in both directions. Each reader
 * hands wire::read_record a table of keys, presence rules and setters that write into a local
 * record, and returns that record only if the whole read succeeds. The list readers reuse the
 * single-record readers for their elements, and the opened and completed readers add checks on the
 * values. The writers build the request bodies, and the to_json() overloads write records under
 * the same keys that the readers take.
 */
#include "records_read.h"

#include "klavora/base/json.h"
#include "klavora/base/web_link.h"

namespace klavora::upload::records {
namespace {

using wire::Field;
using wire::Json;
using wire::Presence;

// Makes a setter for a std::optional field. The closure keeps a reference to the destination, so
// the record must outlive the read_record() call; the reader itself is copied in. The destination
// is assigned only after a successful read, so a failed one leaves it as it was.
template <class Read>
auto optional_into(auto& destination, Read read) {
  return [&destination, read](const Json& v) -> Result<void> {
    auto value = read(v);
    if (!value) return fail(value.error());
    destination = std::move(*value);
    return {};
  };
}

// The table's setters fill g field by field, so after a failure g may be half filled; the error is
// returned and g is dropped. A grab without a duration, an expiry or a poster is still valid, and
// those fields then stay empty.
Result<RemoteGrab> read_remote_grab(const Json& v) {
  RemoteGrab g;
  auto r = wire::read_record(v, "RemoteGrab",
                             {
                                 {"id", Presence::required, wire::into(g.id, wire::text)},
                                 {"kind", Presence::required, wire::into(g.kind, wire::text)},
                                 {"title", Presence::required, wire::into(g.title, wire::text)},
                                 {"fileName", Presence::required, wire::into(g.file_name, wire::text)},
                                 {"bytes", Presence::required, wire::into(g.bytes, wire::u64)},
                                 {"width", Presence::required, wire::into(g.width, wire::u32)},
                                 {"height", Presence::required, wire::into(g.height, wire::u32)},
                                 {"durationSecs", Presence::optional, optional_into(g.duration_secs, wire::f64)},
                                 {"createdAt", Presence::required, wire::into(g.created_at, wire::u64)},
                                 {"expiresAt", Presence::optional, optional_into(g.expires_at, wire::u64)},
                                 {"shareUrl", Presence::required, wire::into(g.share_url, wire::text)},
                                 {"posterUrl", Presence::optional, optional_into(g.poster_url, wire::text)},
                             });
  if (!r) return fail(r.error());
  return g;
}

// Only the logo may be missing. The accent is taken as plain text, with no check of its form here.
Result<Quib> read_quib(const Json& v) {
  Quib q;
  auto r = wire::read_record(v, "Quib",
                             {
                                 {"id", Presence::required, wire::into(q.id, wire::text)},
                                 {"name", Presence::required, wire::into(q.name, wire::text)},
                                 {"accent", Presence::required, wire::into(q.accent, wire::text)},
                                 {"isDefault", Presence::required, wire::into(q.is_default, wire::boolean)},
                                 {"logoUrl", Presence::optional, optional_into(q.logo_url, wire::text)},
                             });
  if (!r) return fail(r.error());
  return q;
}

// The quib name, viewer name and place may each be missing without spoiling the session; the other
// five fields must be there.
Result<WatchSession> read_watch_session(const Json& v) {
  WatchSession s;
  auto r = wire::read_record(v, "WatchSession",
                             {
                                 {"grabId", Presence::required, wire::into(s.grab_id, wire::text)},
                                 {"title", Presence::required, wire::into(s.title, wire::text)},
                                 {"quibName", Presence::optional, optional_into(s.quib_name, wire::text)},
                                 {"viewerName", Presence::optional, optional_into(s.viewer_name, wire::text)},
                                 {"place", Presence::optional, optional_into(s.place, wire::text)},
                                 {"watchedPct", Presence::required, wire::into(s.watched_pct, wire::u32)},
                                 {"startedAt", Presence::required, wire::into(s.started_at, wire::u64)},
                                 {"updatedAt", Presence::required, wire::into(s.updated_at, wire::u64)},
                             });
  if (!r) return fail(r.error());
  return s;
}

// Tests whether a value is present, not whether it is zero: a duration of 0 is written as 0, and
// only an empty optional becomes null.
Json optional_json(const auto& value) {
  if (value) return Json(*value);
  return Json(nullptr);
}

}  // namespace

// Compares the whole id, so "a.." or "..." passes. Other characters with a meaning in a URL are
// left to the percent-encoding done where the path is built.
bool usable_id(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

// The two ids steer all later requests of the upload: `id` becomes a path segment and `uploadId`
// goes into the query and the completing body. The part size is passed on as proposed; the
// uploader brings it into the allowed range.
Result<Opened> read_opened(const Json& v) {
  Opened o;
  auto r = wire::read_record(v, "Opened",
                             {
                                 {"id", Presence::required, wire::into(o.id, wire::text)},
                                 {"uploadId", Presence::required, wire::into(o.upload_id, wire::text)},
                                 {"partSize", Presence::optional, optional_into(o.part_size, wire::u64)},
                                 {"expiresAt", Presence::optional, optional_into(o.expires_at, wire::u64)},
                                 {"rolledOff", Presence::defaulted,
                                  [&o](const Json& x) -> Result<void> {
                                    // Only the number of entries is kept: an array of three gives
                                    // rolled_off = 3, whatever its elements are. Anything but an
                                    // array fails the whole record.
                                    if (!x.is_array()) return fail(std::string("invalid type: expected a sequence"));
                                    o.rolled_off = x.size();
                                    return {};
                                  }},
                             });
  if (!r) return fail(r.error());
  // These checks must follow read_record(), which is what fills the ids. A refusal here ends the
  // upload before any part is sent.
  if (!usable_id(o.id)) return fail(std::string("struct Opened: `id` is not a usable id"));
  if (!usable_id(o.upload_id)) return fail(std::string("struct Opened: `uploadId` is not a usable id"));
  return o;
}

// Both values are needed again: upload() collects them, and complete_body_json() sends them back
// to name the parts.
Result<PartDone> read_part_done(const Json& v) {
  PartDone p;
  auto r = wire::read_record(v, "PartDone",
                             {
                                 {"partNumber", Presence::required, wire::into(p.part_number, wire::u32)},
                                 {"etag", Presence::required, wire::into(p.etag, wire::text)},
                             });
  if (!r) return fail(r.error());
  return p;
}

// Read after the service has put the parts together, so a failure here reports an unusable answer
// and not an unfinished upload. When `expiresAt` is missing, upload() falls back to the expiry
// given at opening.
Result<Completed> read_completed(const Json& v) {
  Completed c;
  auto r = wire::read_record(v, "Completed",
                             {
                                 {"shareUrl", Presence::required, wire::into(c.share_url, wire::text)},
                                 {"expiresAt", Presence::optional, optional_into(c.expires_at, wire::u64)},
                             });
  if (!r) return fail(r.error());
  // The link is opened, copied and stored: anything but a web address (a "file:" or "javascript:"
  // address, a line break followed by a command) makes the answer unusable.
  if (!is_web_link(c.share_url)) return fail(std::string("struct Completed: `shareUrl` is not a web address"));
  return c;
}

// A record with `status` alone is enough; the suggested title and the error text are extras. The
// status is kept as text, so a value unknown to this client doesn't fail the read.
Result<Transcript> read_transcript(const Json& v) {
  Transcript t;
  auto r = wire::read_record(v, "Transcript",
                             {
                                 {"status", Presence::required, wire::into(t.status, wire::text)},
                                 {"titleSuggestion", Presence::optional, optional_into(t.title_suggestion, wire::text)},
                                 {"error", Presence::optional, optional_into(t.error, wire::text)},
                             });
  if (!r) return fail(r.error());
  return t;
}

// All five fields are required, so a caller never gets a usage record in which a missing figure
// looks like zero.
Result<Usage> read_usage(const Json& v) {
  Usage u;
  auto r = wire::read_record(v, "Usage",
                             {
                                 {"plan", Presence::required, wire::into(u.plan, wire::text)},
                                 {"bytes", Presence::required, wire::into(u.bytes, wire::u64)},
                                 {"capBytes", Presence::required, wire::into(u.cap_bytes, wire::u64)},
                                 {"grabs", Presence::required, wire::into(u.grabs, wire::u64)},
                                 {"activeLinks", Presence::required, wire::into(u.active_links, wire::u64)},
                             });
  if (!r) return fail(r.error());
  return u;
}

// Unwraps the list from its enclosing object. The key is required, so an answer without `sessions`
// is a failure and not an empty list. The lambda binds the element reader, since into() wants a
// reader that takes just the JSON value.
Result<std::vector<WatchSession>> read_activity_body(const Json& v) {
  std::vector<WatchSession> sessions;
  auto r = wire::read_record(
      v, "ActivityBody",
      {
          {"sessions", Presence::required,
           wire::into(sessions, [](const Json& x) { return wire::list<WatchSession>(x, read_watch_session); })},
      });
  if (!r) return fail(r.error());
  return sessions;
}

// The starting value is never handed out as an answer: `referred` is required, so a returned false
// was sent by the service.
Result<bool> read_claimed(const Json& v) {
  bool referred = false;
  auto r = wire::read_record(v, "Claimed", {{"referred", Presence::required, wire::into(referred, wire::boolean)}});
  if (!r) return fail(r.error());
  return referred;
}

// Same shape as read_activity_body(), with read_remote_grab() reading each element.
Result<std::vector<RemoteGrab>> read_grabs_body(const Json& v) {
  std::vector<RemoteGrab> grabs;
  auto r = wire::read_record(
      v, "GrabsBody",
      {
          {"grabs", Presence::required,
           wire::into(grabs, [](const Json& x) { return wire::list<RemoteGrab>(x, read_remote_grab); })},
      });
  if (!r) return fail(r.error());
  return grabs;
}

// Same shape again, with read_quib() for the elements.
Result<std::vector<Quib>> read_quibs_body(const Json& v) {
  std::vector<Quib> quibs;
  auto r = wire::read_record(v, "QuibsBody",
                             {
                                 {"quibs", Presence::required,
                                  wire::into(quibs, [](const Json& x) { return wire::list<Quib>(x, read_quib); })},
                             });
  if (!r) return fail(r.error());
  return quibs;
}

// The two optional fields are treated differently: `durationSecs` is always written, as null when
// there is none, while `quibId` is left out altogether when unset.
Json upload_meta_json(const UploadMeta& meta) {
  Json j = Json::object();
  j["kind"] = meta.kind;
  j["fileName"] = meta.file_name;
  j["contentType"] = meta.content_type;
  j["bytes"] = meta.bytes;
  j["width"] = meta.width;
  j["height"] = meta.height;
  j["durationSecs"] = optional_json(meta.duration_secs);
  if (meta.quib_id) j["quibId"] = *meta.quib_id;
  return j;
}

// Keeps the order of `parts`, which upload() fills in the order of sending. Two parts with etags
// "a" and "b" give a `parts` array of two objects, numbered as the service reported them. An empty
// vector gives an empty array, not a missing key.
Json complete_body_json(const std::string& upload_id, const std::vector<PartDone>& parts) {
  Json list = Json::array();
  for (const PartDone& p : parts) {
    Json part = Json::object();
    part["etag"] = p.etag;
    part["partNumber"] = p.part_number;
    list.push_back(std::move(part));
  }
  Json j = Json::object();
  j["uploadId"] = upload_id;
  j["parts"] = std::move(list);
  return j;
}

}  // namespace klavora::upload::records

namespace klavora::upload {

// Uses the keys that read_usage() requires, so the output can be read back; change a key in both
// places or in neither.
json::Json to_json(const Usage& u) {
  json::Json j = json::Json::object();
  j["plan"] = u.plan;
  j["bytes"] = u.bytes;
  j["capBytes"] = u.cap_bytes;
  j["grabs"] = u.grabs;
  j["activeLinks"] = u.active_links;
  return j;
}

json::Json to_json(const RemoteGrab& g) {
  using records::Json;
  // An empty optional is written as null, so the object has the same twelve keys for every grab. A
  // present zero stays a zero.
  auto opt = [](const auto& value) -> Json { return value ? Json(*value) : Json(nullptr); };
  Json j = Json::object();
  j["id"] = g.id;
  j["kind"] = g.kind;
  j["title"] = g.title;
  j["fileName"] = g.file_name;
  j["bytes"] = g.bytes;
  j["width"] = g.width;
  j["height"] = g.height;
  j["durationSecs"] = opt(g.duration_secs);
  j["createdAt"] = g.created_at;
  j["expiresAt"] = opt(g.expires_at);
  j["shareUrl"] = g.share_url;
  j["posterUrl"] = opt(g.poster_url);
  return j;
}

// Mirrors read_watch_session() key for key; the three optional texts appear as null when empty.
json::Json to_json(const WatchSession& s) {
  using records::Json;
  auto opt = [](const auto& value) -> Json { return value ? Json(*value) : Json(nullptr); };
  Json j = Json::object();
  j["grabId"] = s.grab_id;
  j["title"] = s.title;
  j["quibName"] = opt(s.quib_name);
  j["viewerName"] = opt(s.viewer_name);
  j["place"] = opt(s.place);
  j["watchedPct"] = s.watched_pct;
  j["startedAt"] = s.started_at;
  j["updatedAt"] = s.updated_at;
  return j;
}

json::Json to_json(const Quib& q) {
  json::Json j = json::Json::object();
  j["id"] = q.id;
  j["name"] = q.name;
  j["accent"] = q.accent;
  j["isDefault"] = q.is_default;
  // Both branches must be Json for the conditional to have one type; a plain nullptr would not
  // match the string.
  j["logoUrl"] = q.logo_url ? json::Json(*q.logo_url) : json::Json(nullptr);
  return j;
}

}  // namespace klavora::upload
