#pragma once
// watched.json: what the views poll has already seen of the account's viewing sessions — the
// service's time of the latest session it returned, and the keys of the sessions already handled
// (oldest first, at most 500), so that no viewer is announced twice, across restarts too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/result.h"
#include "klavora/upload/records.h"

namespace klavora::app {

struct AppState;

inline constexpr std::string_view kWatchedFileName = "watched.json";
inline constexpr std::size_t kMaxRememberedViews = 500;

struct WatchedSeen {
  std::uint64_t since_ms = 0;         // the largest `updatedAt` the service returned (its clock)
  std::vector<std::string> notified;  // session keys already handled, oldest first

  bool operator==(const WatchedSeen&) const = default;
};

// watched.json, beside settings.json.
std::filesystem::path watched_path(const AppState& state);

// One viewing of one capture: "<grabId>:<startedAt>".
std::string session_key(const upload::WatchSession& session);

// The record from the file's text: an object whose `since_ms` (an unsigned integer) and `notified`
// (an array of strings) may each be missing; other keys are skipped. Anything else — not JSON, a
// duplicate key, a value of the wrong type, text after the record — is an error.
Result<WatchedSeen> decode_watched(std::string_view text);

// The record as the file holds it: keys `since_ms` then `notified`, indented by two spaces.
Result<std::string> encode_watched(const WatchedSeen& seen);

// The file's record; none when it is missing, unreadable or does not decode.
std::optional<WatchedSeen> read_watched(const std::filesystem::path& path);

// Writes the record over the file (its folder made first). Failures are logged ("watched state not
// serialised", "watched state not saved", field `error`) and otherwise ignored.
void save_watched(const std::filesystem::path& path, const WatchedSeen& seen);

// Appends `keys` in order and keeps only the newest `kMaxRememberedViews`.
void remember_sessions(WatchedSeen& seen, const std::vector<std::string>& keys);

}  // namespace klavora::app
