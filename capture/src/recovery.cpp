// Recovering one interrupted recording: join its readable segments, or keep each under a name of its own.
#include <sys/stat.h>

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
  CaptureResult<void> joined = output ? detail::join_segments(readable, *output) : fail(output.error());
  if (joined) {
    for (const auto& part : readable) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
    }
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
