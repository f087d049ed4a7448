#pragma once
// The local-copy sweep: once a capture has a share link, its local file may go to the Trash after the
// number of days the user chose (keep_local_days). Library entries are never changed here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/state/capture_item.h"
#include "library/trash.h"

namespace klavora::app::library {

inline constexpr std::uint64_t kDayMs = 86'400'000;

struct LocalCopy {
  std::string id;
  std::filesystem::path path;
  bool operator==(const LocalCopy&) const = default;
};

struct SweepFailure {
  LocalCopy copy;
  std::string error;  // the Trash's error text
};

struct SweepReport {
  std::vector<LocalCopy> moved;  // the caller broadcasts the state when this is not empty
  std::vector<SweepFailure> failed;
  std::vector<SweepFailure> skipped;  // not a capture file of ours; `error` says why
};

// Why the sweep must leave `path` alone, or none when it may go: only a regular file (not a symbolic
// link, not a folder, not a device) whose real location, all links resolved, lies inside one of
// `folders` (themselves resolved). The index is a file anyone can edit: a path it names is not proof
// that the file is a capture.
std::optional<std::string> not_a_capture_file(const std::filesystem::path& path,
                                              const std::vector<std::filesystem::path>& folders);

// The copies due, in list order: items with a share link whose age (now − uploaded_at_ms, else
// created_at_ms; 0 when that lies in the future) is at least keep_local_days × 86,400,000 ms, and whose
// file is still there. Nothing when keep_local_days is none. Run it on the list under the `items` lock.
std::vector<LocalCopy> local_copies_due(const std::vector<CaptureItem>& items,
                                        std::optional<std::uint32_t> keep_local_days, std::uint64_t now_ms);

// Moves each copy to the Trash, one at a time, logging "local copy cleaned up" (info, `id`, `path`) or
// "local copy could not be removed" (warn, `id`, `path`, `error`) and going on. A copy that is not a
// capture file inside `folders` (see not_a_capture_file) stays where it is, with the warning "local
// copy skipped" (`id`, `path`, `reason`). Run it with no lock held.
SweepReport move_copies_to_trash(const std::vector<LocalCopy>& copies,
                                 const std::vector<std::filesystem::path>& folders, Trash& trash);

// Both steps on a copy of the list.
SweepReport sweep_local_copies(const std::vector<CaptureItem>& items, std::optional<std::uint32_t> keep_local_days,
                               std::uint64_t now_ms, const std::vector<std::filesystem::path>& folders, Trash& trash);

}  // namespace klavora::app::library
