/*
 * Turns capture records into JSON and back, passing failures through Result at each step. Writing
 * has one strict path, which refuses a record whose paths are not valid UTF-8; the compact text
 * form dumps its result, and the replacing form falls back to a repaired copy when it refuses.
 * Reading goes field by field into a local item and stops at the first failure, so a caller gets a
 * complete item or an error, never a half-filled one.
 */
#include "core/state/capture_item.h"

#include "core/utf8.h"
#include "klavora/base/json.h"

#include <cmath>
#include <cstdio>

namespace klavora::app::library {
namespace {

using json::Json;

// POSIX file names may hold bytes that are not text, so a path is checked before it enters JSON;
// `key` only names the field in the error.
Result<std::string> path_text(const std::filesystem::path& p, std::string_view key) {
  const std::string& s = p.native();
  if (!json::is_valid_utf8(s)) return fail("`" + std::string(key) + "` is not valid UTF-8");
  return s;
}

// A missing key and an explicit null both give none, while any other non-number is an error.
// Integers pass too: 12 reads as 12.0.
Result<std::optional<double>> get_opt_number(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return fail("invalid type for `" + std::string(key) + "`, expected a number");
  return std::optional<double>{it->get<double>()};
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string_view kind_text(CaptureKind kind) { return kind == CaptureKind::image ? "image" : "video"; }

std::optional<CaptureKind> parse_kind(std::string_view text) {
  if (text == "video") return CaptureKind::video;
  if (text == "image") return CaptureKind::image;
  return std::nullopt;
}

std::string capture_id(CaptureKind kind, std::uint64_t created_at_ms) {
  // Sixteen hex digits hold the largest 64-bit value, plus one byte for the terminator. There is
  // no zero padding: a recording made at 255 gets "vff".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(created_at_ms));
  return (kind == CaptureKind::image ? "i" : "v") + std::string(hex);
}

// The two path checks are the only ways this can fail; item_to_json_replacing depends on that.
Result<Json> item_to_json(const CaptureItem& item) {
  auto path = path_text(item.path, "path");
  if (!path) return fail(path.error());
  Json thumb = nullptr;
  if (item.thumb) {
    auto t = path_text(*item.thumb, "thumb");
    if (!t) return fail(t.error());
    thumb = *t;
  }
  Json j = Json::object();
  j["id"] = item.id;
  j["kind"] = kind_text(item.kind);
  j["path"] = *path;
  j["file_name"] = item.file_name;
  j["created_at_ms"] = item.created_at_ms;
  // JSON has no form for NaN or infinity, so such a duration becomes null and reads back as none.
  j["duration_secs"] =
      (item.duration_secs && std::isfinite(*item.duration_secs)) ? Json(*item.duration_secs) : Json(nullptr);
  j["bytes"] = item.bytes;
  j["width"] = item.width;
  j["height"] = item.height;
  j["share_url"] = or_null(item.share_url);
  j["expires_at_ms"] = or_null(item.expires_at_ms);
  j["brand_id"] = or_null(item.brand_id);
  j["uploaded_at_ms"] = or_null(item.uploaded_at_ms);
  j["on_disk"] = item.on_disk;
  j["thumb"] = std::move(thumb);
  j["title_suggestion"] = or_null(item.title_suggestion);
  return j;
}

// Tries the strict form first, so a record with clean paths comes out unaltered. On failure it
// repairs the paths of a copy and leaves the caller's item as it was.
json::Json item_to_json_replacing(const CaptureItem& item, bool* replaced) {
  if (replaced) *replaced = false;
  if (auto j = item_to_json(item)) return std::move(*j);
  CaptureItem shown = item;
  shown.path = utf8::lossy(item.path.native());
  if (item.thumb) shown.thumb = utf8::lossy(item.thumb->native());
  if (replaced) *replaced = true;
  // The result is used without a check, so a new kind of failure in item_to_json would have to be
  // handled here as well.
  return *item_to_json(shown);  // every path is valid UTF-8 now
}

Result<std::string> item_to_compact_json(const CaptureItem& item) {
  auto j = item_to_json(item);
  if (!j) return fail(j.error());
  return json::dump_compact(*j);
}

Result<CaptureItem> item_from_json(const Json& v) {
  if (!v.is_object()) return fail("expected a capture object");
  CaptureItem item;
// Returns from the enclosing function on error. The braces give each use its own `r`; fields that
// need a conversion after reading are written out by hand instead.
#define KLAVORA_READ(field, expr)   \
  {                                 \
    auto r = (expr);                \
    if (!r) return fail(r.error()); \
    field = std::move(*r);          \
  }
  KLAVORA_READ(item.id, json::get_string(v, "id"));
  {
    auto kind = json::get_string(v, "kind");
    if (!kind) return fail(kind.error());
    auto k = parse_kind(*kind);
    if (!k) return fail("unknown capture kind `" + *kind + "`, expected `video` or `image`");
    item.kind = *k;
  }
  {
    auto p = json::get_string(v, "path");
    if (!p) return fail(p.error());
    item.path = std::move(*p);
  }
  KLAVORA_READ(item.file_name, json::get_string(v, "file_name"));
  KLAVORA_READ(item.created_at_ms, json::get_u64(v, "created_at_ms"));
  KLAVORA_READ(item.duration_secs, get_opt_number(v, "duration_secs"));
  KLAVORA_READ(item.bytes, json::get_u64(v, "bytes"));
  {
    // The upper bound makes the narrowing cast lossless: 4294967296 is refused rather than wrapped
    // to 0.
    auto w = json::get_u64(v, "width", UINT32_MAX);
    if (!w) return fail(w.error());
    item.width = static_cast<std::uint32_t>(*w);
    auto h = json::get_u64(v, "height", UINT32_MAX);
    if (!h) return fail(h.error());
    item.height = static_cast<std::uint32_t>(*h);
  }
  KLAVORA_READ(item.share_url, json::get_opt_string(v, "share_url"));
  KLAVORA_READ(item.expires_at_ms, json::get_opt_u64(v, "expires_at_ms"));
  KLAVORA_READ(item.brand_id, json::get_opt_string(v, "brand_id"));
  KLAVORA_READ(item.uploaded_at_ms, json::get_opt_u64(v, "uploaded_at_ms"));
  {
    auto t = json::get_opt_string(v, "thumb");
    if (!t) return fail(t.error());
    if (*t) item.thumb = std::filesystem::path(**t);
  }
  KLAVORA_READ(item.title_suggestion, json::get_opt_string(v, "title_suggestion"));
#undef KLAVORA_READ
  item.on_disk = false;
  return item;
}

}  // namespace klavora::app::library
