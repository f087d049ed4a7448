/*
 * Keeps the views poll's memory in a small JSON file. The poll reads the record, adds the new keys
 * with remember_sessions and writes it back with save_watched; decoding and encoding are separate
 * from file access. Nothing here locks, so callers must keep a read and the save that follows it
 * from overlapping with another.
 */
#include "account/watched_state.h"

#include <system_error>

#include "core/state.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {
constexpr std::string_view kTarget = "klavora_desktop_lib::watched";
}  // namespace

std::filesystem::path watched_path(const AppState& state) {
  return state.settings_path.parent_path() / kWatchedFileName;
}

// Progress and update time are left out, so a viewing keeps its key while it advances: grab_id
// "a1" started at 5000 stays "a1:5000". The same capture watched from another start time gets a
// new key.
std::string session_key(const upload::WatchSession& session) {
  return session.grab_id + ":" + std::to_string(session.started_at);
}

Result<WatchedSeen> decode_watched(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  const json::Json& value = *parsed;
  if (!value.is_object()) return fail(std::string("watched state is not an object"));
  // Starts from the defaults, so an absent key leaves since_ms at 0 or the list empty. The list is
  // not capped here; the next remember_sessions trims it.
  WatchedSeen seen;
  if (auto it = value.find("since_ms"); it != value.end()) {
    auto since = json::as_u64(*it);
    if (!since) return fail(std::string("since_ms is not an unsigned integer"));
    seen.since_ms = *since;
  }
  if (auto it = value.find("notified"); it != value.end()) {
    if (!it->is_array()) return fail(std::string("notified is not an array"));
    for (const auto& key : *it) {
      if (!key.is_string()) return fail(std::string("notified holds something other than text"));
      seen.notified.push_back(key.get<std::string>());
    }
  }
  return seen;
}

Result<std::string> encode_watched(const WatchedSeen& seen) {
  json::Json value = json::Json::object();
  value["since_ms"] = seen.since_ms;
  value["notified"] = seen.notified;
  return json::dump_pretty(value);
}

// Every failure becomes nullopt without a log entry, and watched_poll_once treats that as a first
// run.
std::optional<WatchedSeen> read_watched(const std::filesystem::path& path) {
  auto text = files::read_all(path);
  if (!text) return std::nullopt;
  auto seen = decode_watched(*text);
  if (!seen) return std::nullopt;
  return std::move(*seen);
}

void save_watched(const std::filesystem::path& path, const WatchedSeen& seen) {
  std::error_code ignored;
  // The error is dropped because a folder that could not be made shows up in the write below,
  // which logs it.
  std::filesystem::create_directories(path.parent_path(), ignored);
  auto text = encode_watched(seen);
  if (!text) {
    log::warn(kTarget, "watched state not serialised", {{"error", text.error()}});
    return;
  }
  if (auto written = files::write_atomic(path, *text); !written)
    log::warn(kTarget, "watched state not saved", {{"error", written.error()}});
}

void remember_sessions(WatchedSeen& seen, const std::vector<std::string>& keys) {
  seen.notified.insert(seen.notified.end(), keys.begin(), keys.end());
  // Trims from the front, where the oldest keys are: 498 stored plus 5 new make 503, so the first
  // 3 go. This relies on callers passing keys oldest first.
  if (seen.notified.size() > kMaxRememberedViews)
    seen.notified.erase(seen.notified.begin(), seen.notified.begin() + static_cast<std::ptrdiff_t>(
                                                                           seen.notified.size() - kMaxRememberedViews));
}

}  // namespace klavora::app
