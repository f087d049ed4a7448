#pragma once
// Thumbnails: one JPEG per capture in the thumbs folder, named "<id>.jpg", at most 640 pixels.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"

namespace klavora::app::library {

inline constexpr std::uint32_t kThumbMaxEdgePx = 640;

// Makes a JPEG picture of the capture file `source` (video or image) at `jpeg`, no larger than
// `max_edge_px`; the error text is the media module's. The application passes the media module's
// thumbnail operation; tests pass their own.
using MakeThumbnail = std::function<Result<void>(const std::filesystem::path& source, const std::filesystem::path& jpeg,
                                                 std::uint32_t max_edge_px)>;

// thumbs_dir / "<id>.jpg". Fails for an id that cannot be a plain file name (empty, ".", "..", or
// holding "/" or NUL), so a damaged index never writes outside the thumbs folder.
Result<std::filesystem::path> thumb_path(const std::filesystem::path& thumbs_dir, std::string_view id);

// The item's thumbnail when it has one and the file is still there.
std::optional<std::filesystem::path> usable_thumb(const CaptureItem& item);

struct ThumbJob {
  std::string id;
  std::filesystem::path source;
  bool operator==(const ThumbJob&) const = default;
};

// The backfill's work, in list order: every item whose capture file exists and that has no usable
// thumbnail (none recorded, or the recorded file is gone). Run it under the `items` lock; start no
// thread when it is empty.
std::vector<ThumbJob> backfill_jobs(const std::vector<CaptureItem>& items);

// Makes the thumbnail file for one capture (creating thumbs_dir first) and answers its path. On failure
// logs the warning "thumbnail not made" (`id`, `error`) and answers the error. Holds no lock: the caller
// then records the path with record_thumb under the `items` lock and saves.
Result<std::filesystem::path> make_thumb_file(const std::filesystem::path& thumbs_dir, std::string_view id,
                                              const std::filesystem::path& source, const MakeThumbnail& make);

// Sets `thumb` on the first item with the id; false when none has it.
bool record_thumb(std::vector<CaptureItem>& items, std::string_view id, const std::filesystem::path& thumb);

}  // namespace klavora::app::library
