#include "library/sweep.h"

#include "klavora/base/log.h"
#include "library/fs_probe.h"

namespace klavora::app::library {
namespace {
constexpr std::string_view kLog = "klavora_desktop_lib::library";
}

std::vector<LocalCopy> local_copies_due(const std::vector<CaptureItem>& items,
                                        std::optional<std::uint32_t> keep_local_days, std::uint64_t now_ms) {
  std::vector<LocalCopy> due;
  if (!keep_local_days) return due;
  const std::uint64_t limit_ms = static_cast<std::uint64_t>(*keep_local_days) * kDayMs;
  for (const auto& item : items) {
    if (!item.share_url) continue;
    const std::uint64_t reference_ms = item.uploaded_at_ms.value_or(item.created_at_ms);
    const std::uint64_t age_ms = now_ms > reference_ms ? now_ms - reference_ms : 0;
    if (age_ms < limit_ms) continue;
    if (!has_metadata(item.path)) continue;
    due.push_back({item.id, item.path});
  }
  return due;
}

SweepReport move_copies_to_trash(const std::vector<LocalCopy>& copies, Trash& trash) {
  SweepReport report;
  for (const auto& copy : copies) {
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
                               std::uint64_t now_ms, Trash& trash) {
  return move_copies_to_trash(local_copies_due(items, keep_local_days, now_ms), trash);
}

}  // namespace klavora::app::library
