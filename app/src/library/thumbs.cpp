/*
 * Works out where a capture's thumbnail belongs, finds the captures that lack a usable one, and
 * makes the file. make_thumb_file writes to disk and touches no item; its caller passes the
 * returned path to record_thumb, which changes only the list in memory.
 */
#include "library/thumbs.h"

#include "klavora/base/log.h"
#include "library/fs_probe.h"
#include "library/library_list.h"

namespace klavora::app::library {
namespace {
constexpr std::string_view kLog = "klavora_desktop_lib::library";
}

Result<std::filesystem::path> thumb_path(const std::filesystem::path& thumbs_dir, std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos)
    return fail("capture id cannot name a thumbnail file");
  // An id starting with "/" would make the right side absolute and replace thumbs_dir, which the
  // check above rules out. The ending is appended, so "a.b" gives "a.b.jpg".
  return thumbs_dir / (std::string(id) + ".jpg");
}

std::optional<std::filesystem::path> usable_thumb(const CaptureItem& item) {
  if (!item.thumb || !has_metadata(*item.thumb)) return std::nullopt;
  return item.thumb;
}

std::vector<ThumbJob> backfill_jobs(const std::vector<CaptureItem>& items) {
  std::vector<ThumbJob> jobs;
  for (const auto& item : items) {
    if (usable_thumb(item)) continue;
    if (!has_metadata(item.path)) continue;
    jobs.push_back({item.id, item.path});
  }
  return jobs;
}

Result<std::filesystem::path> make_thumb_file(const std::filesystem::path& thumbs_dir, std::string_view id,
                                              const std::filesystem::path& source, const MakeThumbnail& make) {
  auto target = thumb_path(thumbs_dir, id);
  if (target) {
    std::error_code ec;
    std::filesystem::create_directories(thumbs_dir, ec);  // a failure shows in the write
    // The maker's error replaces the path in target, so a bad id and a failed picture share the
    // one warning below.
    if (auto made = make(source, *target, kThumbMaxEdgePx); !made) target = fail(made.error());
  }
  if (!target) log::warn(kLog, "thumbnail not made", {{"id", std::string(id)}, {"error", target.error()}});
  return target;
}

bool record_thumb(std::vector<CaptureItem>& items, std::string_view id, const std::filesystem::path& thumb) {
  CaptureItem* item = find_first(items, id);
  if (!item) return false;
  item->thumb = thumb;
  return true;
}

}  // namespace klavora::app::library
