#pragma once
// One capture of the library and its JSON forms (the capture index file, command results and the
// state snapshot all use the same keys in the same order).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"

namespace klavora::app::library {

enum class CaptureKind { video, image };

// "video" or "image".
std::string_view kind_text(CaptureKind kind);
// Exactly "video" or "image" (case matters); anything else is none.
std::optional<CaptureKind> parse_kind(std::string_view text);

// A new capture's id: "v" (recording) or "i" (screenshot) followed by its creation time in Unix
// milliseconds in lower-case hexadecimal.
std::string capture_id(CaptureKind kind, std::uint64_t created_at_ms);

struct CaptureItem {
  std::string id;  // "v" (recording) or "i" (screenshot) + creation time in ms, lower-case hex
  CaptureKind kind = CaptureKind::video;
  std::filesystem::path path;  // absolute path of the capture's file
  std::string file_name;       // last component of `path` as shown to the user
  std::uint64_t created_at_ms = 0;
  std::optional<double> duration_secs;  // recordings only
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> share_url;
  std::optional<std::uint64_t> expires_at_ms;
  std::optional<std::string> brand_id;
  std::optional<std::uint64_t> uploaded_at_ms;
  bool on_disk = false;  // meaningful only in the snapshot's copies (see mark_on_disk)
  std::optional<std::filesystem::path> thumb;
  std::optional<std::string> title_suggestion;

  bool operator==(const CaptureItem&) const = default;
};

// The item as a JSON object: all 16 keys in declared order, absent values as null, a duration that
// is not finite as null. Fails when a path is not valid UTF-8.
Result<json::Json> item_to_json(const CaptureItem& item);
// The compact text form sent as a command's answer.
Result<std::string> item_to_compact_json(const CaptureItem& item);

// The item as a JSON object whatever its paths hold: a path that is not valid UTF-8 is written with
// each bad byte replaced by U+FFFD (the link to the file is lost, the rest of the record is kept).
// `replaced` is set when that happened. For the index and the snapshot, where one odd name must not
// cost every other capture.
json::Json item_to_json_replacing(const CaptureItem& item, bool* replaced = nullptr);

// Reads one item. Keys in any order; `on_disk` and unknown keys are skipped (on_disk reads false).
// Fails on a missing required key, a wrong type (null included for required keys), a number out of
// range for its field, or a kind other than "video"/"image". Duplicate keys are refused by the parser.
Result<CaptureItem> item_from_json(const json::Json& value);

}  // namespace klavora::app::library

namespace klavora::app {
using library::CaptureItem;
using library::CaptureKind;
}  // namespace klavora::app
