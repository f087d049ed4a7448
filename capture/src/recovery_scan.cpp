// Finding the interrupted recordings in the recordings folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "klavora/capture/recovery.h"
#include "recovery_media.h"
#include "klavora/base/text.h"

namespace klavora::capture::recovery {
namespace {

using Clock = std::chrono::system_clock;

Clock::time_point from_statx(const struct statx_timestamp& t) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                       std::chrono::nanoseconds(t.tv_nsec)));
}

// The creation time of the file when the file system keeps one, else its modification time.
std::optional<Clock::time_point> started_at(const std::filesystem::path& path) {
  struct statx st{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  if (st.stx_mask & STATX_BTIME) return from_statx(st.stx_btime);
  if (st.stx_mask & STATX_MTIME) return from_statx(st.stx_mtime);
  return std::nullopt;
}

struct Group {
  std::string stem;
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> parts;
};

}  // namespace

std::vector<Interrupted> find_interrupted(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};

  std::vector<Group> groups;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only regular files: a symbolic link named like a segment could point anywhere (and a join
    // would delete the link, not the data), and a folder is no recording.
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || !std::filesystem::is_regular_file(status)) continue;

    auto name = parse_segment_name(text::to_valid_utf8(it->path().filename().native()));
    if (!name) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.stem == name->stem; });
    if (group == groups.end()) {
      groups.push_back({name->stem, {}});
      group = std::prev(groups.end());
    }
    group->parts.emplace_back(name->number, it->path());
  }

  std::vector<Interrupted> found;
  found.reserve(groups.size());
  for (auto& group : groups) {
    std::stable_sort(group.parts.begin(), group.parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Interrupted interrupted;
    interrupted.stem = std::move(group.stem);
    for (auto& part : group.parts) interrupted.parts.push_back(std::move(part.second));
    interrupted.started = started_at(interrupted.parts.front());
    found.push_back(std::move(interrupted));
  }
  // Byte order of the stems (std::string compares its bytes as unsigned values).
  std::stable_sort(found.begin(), found.end(), [](const Interrupted& a, const Interrupted& b) { return a.stem < b.stem; });
  return found;
}

}  // namespace klavora::capture::recovery
