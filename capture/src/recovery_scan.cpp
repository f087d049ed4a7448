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
  struct statx st {};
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
  std::stable_sort(found.begin(), found.end(),
                   [](const Interrupted& a, const Interrupted& b) { return a.stem < b.stem; });
  return found;
}

namespace {

constexpr std::string_view kJoined = ".joined";
constexpr std::string_view kMp4 = ".mp4";

bool temp_letters(std::string_view s) {
  if (s.size() != 6) return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// ".<stem>.joined.mp4" or ".<stem>.joined-<k>.mp4" (k from 2 to 100): the stem.
std::optional<std::string> parse_joined_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kMp4)) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(kMp4.size());
  const auto at = name.rfind(kJoined);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view tail = name.substr(at + kJoined.size());
  if (!tail.empty()) {
    if (tail.front() != '-' || tail.size() < 2 || tail.size() > 4) return std::nullopt;
    int k = 0;
    for (char c : tail.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      k = k * 10 + (c - '0');
    }
    if (k < 2 || k > 100 || tail[1] == '0') return std::nullopt;
  }
  return std::string(name.substr(0, at));
}

}  // namespace

std::optional<std::string> parse_join_leftover_name(std::string_view file_name) {
  if (auto stem = parse_joined_name(file_name)) return stem;
  // The media module's temporary file beside it: "." + the joined name + ".XXXXXX" + ".tmp" (older
  // versions wrote it without ".tmp").
  constexpr std::string_view kTmp = ".tmp";
  if (file_name.ends_with(kTmp)) file_name.remove_suffix(kTmp.size());
  if (file_name.size() > 8 && file_name.front() == '.' && file_name[file_name.size() - 7] == '.' &&
      temp_letters(file_name.substr(file_name.size() - 6))) {
    return parse_joined_name(file_name.substr(1, file_name.size() - 8));
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> remove_join_leftovers(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::filesystem::path>> leftovers;
  std::vector<std::string> with_segments;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = text::to_valid_utf8(it->path().filename().native());
    if (auto segment = parse_segment_name(name)) {
      with_segments.push_back(segment->stem);
      continue;
    }
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || !std::filesystem::is_regular_file(status)) continue;
    // Only names this program makes, and only byte-exact ones (a name that is not valid UTF-8 is left).
    if (name != it->path().filename().native()) continue;
    if (auto stem = parse_join_leftover_name(name)) leftovers.emplace_back(std::move(*stem), it->path());
  }
  std::vector<std::filesystem::path> removed;
  for (const auto& [stem, path] : leftovers) {
    if (std::find(with_segments.begin(), with_segments.end(), stem) != with_segments.end()) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(path, remove_ec)) removed.push_back(path);
  }
  return removed;
}

}  // namespace klavora::capture::recovery
