/*
 * Chooses the captures with a share link whose local file is past its keep time, then moves those
 * files to the Trash. local_copies_due only picks from the item list; move_copies_to_trash
 * examines each path on disk again just before moving it, because the file may have changed since
 * it was picked. Each copy lands in exactly one of the report's three lists, and a skipped or
 * failed one does not stop those after it.
 */
#include "library/sweep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "klavora/base/log.h"
#include "library/fs_probe.h"

namespace klavora::app::library {
namespace {
constexpr std::string_view kLog = "klavora_desktop_lib::library";

// `inner` lies strictly below `outer` (both resolved, compared component by component).
bool lies_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  // Whole components are compared, not characters: /v/rec2/a.mp4 is not below /v/rec, because
  // "rec2" differs from "rec" although the text begins the same way.
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

}  // namespace

std::optional<std::string> not_a_capture_file(const std::filesystem::path& path,
                                              const std::vector<std::filesystem::path>& folders) {
  struct stat st {};
  // lstat describes the link itself; stat would follow it, and the link test below could never
  // match.
  if (::lstat(path.c_str(), &st) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return std::string("it is a symbolic link");
  if (S_ISDIR(st.st_mode)) return std::string("it is a folder");
  if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
  std::error_code ec;
  // lstat looked only at the last component. canonical also resolves links among the parent
  // folders, so the comparison uses the file's real place.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return "it cannot be resolved: " + ec.message();
  const bool inside = std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
    std::error_code folder_ec;
    // A folder that cannot be resolved contains nothing, so it leads to a refusal and not to an
    // exception.
    const std::filesystem::path root = std::filesystem::canonical(folder, folder_ec);
    return !folder_ec && lies_below(real, root);
  });
  if (!inside) return std::string("it is not inside the recordings or screenshots folder");
  return std::nullopt;
}

std::vector<LocalCopy> local_copies_due(const std::vector<CaptureItem>& items,
                                        std::optional<std::uint32_t> keep_local_days, std::uint64_t now_ms) {
  std::vector<LocalCopy> due;
  if (!keep_local_days) return due;
  // For 7 days the limit is 604,800,000 ms, and an age of exactly that is already due. With 0 days
  // no age is below the limit.
  const std::uint64_t limit_ms = static_cast<std::uint64_t>(*keep_local_days) * kDayMs;
  for (const auto& item : items) {
    if (!item.share_url) continue;
    const std::uint64_t reference_ms = item.uploaded_at_ms.value_or(item.created_at_ms);
    // For a time in the future the unsigned subtraction would wrap to a huge age and make the item
    // due at once.
    const std::uint64_t age_ms = now_ms > reference_ms ? now_ms - reference_ms : 0;
    if (age_ms < limit_ms) continue;
    if (!has_metadata(item.path)) continue;
    due.push_back({item.id, item.path});
  }
  return due;
}

SweepReport move_copies_to_trash(const std::vector<LocalCopy>& copies,
                                 const std::vector<std::filesystem::path>& folders, Trash& trash) {
  SweepReport report;
  for (const auto& copy : copies) {
    if (auto why = not_a_capture_file(copy.path, folders)) {
      log::warn(kLog, "local copy skipped", {{"id", copy.id}, {"path", copy.path.string()}, {"reason", *why}});
      report.skipped.push_back({copy, *why});
      continue;
    }
    auto r = trash.move_to_trash(copy.path);
    if (r) {
      log::info(kLog, "local copy cleaned up", {{"id", copy.id}, {"path", copy.path.string()}});
      report.moved.push_back(copy);
    } else {
      log::warn(kLog, "local copy could not be removed",
                {{"id", copy.id}, {"path", copy.path.string()}, {"error", r.error()}});
      report.failed.push_back({copy, r.error()});
    }
  }
  return report;
}

SweepReport sweep_local_copies(const std::vector<CaptureItem>& items, std::optional<std::uint32_t> keep_local_days,
                               std::uint64_t now_ms, const std::vector<std::filesystem::path>& folders, Trash& trash) {
  return move_copies_to_trash(local_copies_due(items, keep_local_days, now_ms), folders, trash);
}

}  // namespace klavora::app::library
