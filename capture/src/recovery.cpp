// Recovering one interrupted recording: join its readable segments, or keep each under a name of its own.
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "klavora/base/log.h"
#include "klavora/capture/recovery.h"
#include "recovery_media.h"

namespace klavora::capture::recovery {
namespace {

constexpr const char* kTarget = "klavora_capture::recovery";

// What a recovered file is, or none when it cannot be examined or has no positive duration.
std::optional<RecordingResult> result_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  auto seconds = detail::duration_secs(path);
  if (!seconds) return std::nullopt;
  RecordingResult result;
  result.path = path;
  result.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
  result.bytes = bytes;
  if (auto size = detail::frame_size(path)) {
    result.width = size->width;
    result.height = size->height;
  }
  return result;
}

// True while `path` is still the empty placeholder claim_free_name made (a failed join leaves the
// output as it was).
bool is_placeholder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// "." + `target_name` + "." + six letters or digits + ".tmp": the media module's temporary file for a
// join into `target_name`.
bool is_join_temp_of(std::string_view name, std::string_view target_name) {
  constexpr std::string_view kTmp = ".tmp";
  if (name.size() != 1 + target_name.size() + 1 + 6 + kTmp.size()) return false;
  if (name.front() != '.' || name.substr(1, target_name.size()) != target_name) return false;
  if (name[1 + target_name.size()] != '.' || !name.ends_with(kTmp)) return false;
  for (char c : name.substr(2 + target_name.size(), 6)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// A recovery that was cut short during its join left its claimed name empty and the join's temporary
// file hidden beside it. Once the recording is recovered under a later name, both go: the empty files
// at the names before `recovered` and the hidden temporary files of those names.
void remove_recovery_leftovers(const std::filesystem::path& folder, std::string_view stem,
                               const std::filesystem::path& recovered) {
  std::vector<std::string> earlier;
  for (std::uint64_t k = 0; k < 1000; ++k) {
    const auto name = detail::recovered_name(folder, stem, k);
    if (name == recovered) break;
    earlier.push_back(name.filename().native());
    if (is_placeholder(name)) {
      std::error_code ec;
      if (std::filesystem::remove(name, ec))
        log::info(kTarget, "empty file of an interrupted recovery removed", {{"path", name.string()}});
    }
  }
  if (earlier.empty()) return;
  std::error_code ec;
  std::vector<std::filesystem::path> temps;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.empty() || name.front() != '.') continue;
    std::error_code status_ec;
    if (!std::filesystem::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    for (const auto& target : earlier)
      if (is_join_temp_of(name, target)) temps.push_back(it->path());
  }
  for (const auto& temp : temps) {
    std::error_code remove_ec;
    if (std::filesystem::remove(temp, remove_ec))
      log::info(kTarget, "temporary file of an interrupted recovery removed", {{"path", temp.string()}});
  }
}

}  // namespace

std::vector<RecordingResult> recover_interrupted(const std::filesystem::path& folder, const Interrupted& interrupted) {
  std::vector<std::filesystem::path> readable;
  for (const auto& part : interrupted.parts) {
    if (detail::duration_secs(part)) {
      readable.push_back(part);
    } else {
      log::warn(kTarget, "interrupted segment can't be read; left in place", {{"path", part.string()}});
    }
  }
  if (readable.empty()) return {};

  // The joined file goes to a name claimed (created empty, exclusively) first: the join then only
  // ever replaces its own placeholder.
  auto output = claim_free_name(folder, interrupted.stem);
  CaptureResult<std::vector<std::size_t>> joined =
      output ? detail::join_segments(readable, *output) : fail(output.error());
  if (joined) {
    for (std::size_t i = 0; i < readable.size(); ++i) {
      // A segment read only in part holds pictures the joined file lacks: it is set aside beside the
      // recording instead of being deleted.
      if (std::find(joined->begin(), joined->end(), i) != joined->end()) {
        const std::string base = interrupted.stem + " part " + std::to_string(i + 1);
        if (auto moved = move_to_free_name(readable[i], folder, base)) {
          log::warn(kTarget, "segment only partly joined; set aside beside the recording",
                    {{"path", moved->string()}, {"recording", output->string()}});
        } else {
          log::warn(kTarget, "segment only partly joined; left in place",
                    {{"path", readable[i].string()}, {"error", moved.error().text()}});
        }
        continue;
      }
      std::error_code ignored;
      std::filesystem::remove(readable[i], ignored);
    }
    remove_recovery_leftovers(folder, interrupted.stem, *output);
    if (auto result = result_of(*output)) return {*result};
    return {};
  }

  log::warn(kTarget, "joining interrupted segments failed; keeping each part",
            {{"stem", interrupted.stem}, {"error", joined.error().text()}});
  if (output && is_placeholder(*output)) {
    std::error_code ignored;
    std::filesystem::remove(*output, ignored);
  }
  std::vector<RecordingResult> kept;
  for (std::size_t i = 0; i < readable.size(); ++i) {
    const std::string base = interrupted.stem + " part " + std::to_string(i + 1);
    auto moved = move_to_free_name(readable[i], folder, base);
    if (!moved) continue;  // stays hidden where it was, and is found again next time
    if (auto result = result_of(*moved)) kept.push_back(std::move(*result));
  }
  return kept;
}

}  // namespace klavora::capture::recovery
