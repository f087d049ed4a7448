/*
 * Narrows the media module's join and probe results to what recovery can act on: a length or size
 * is usable or none, a failed join is one recording error.
 */
#include "recovery_media.h"

#include <cmath>

#include "klavora/base/text.h"
#include "klavora/media/join.h"
#include "klavora/media/probe.h"

namespace klavora::capture::recovery::detail {

// The indexes returned are positions in `segments`, so paths keep that order; recover_interrupted
// deletes the segments not listed.
CaptureResult<std::vector<std::size_t>> join_segments(const std::vector<std::filesystem::path>& segments,
                                                      const std::filesystem::path& output) {
  std::vector<std::string> paths;
  paths.reserve(segments.size());
  for (const auto& segment : segments) paths.push_back(segment.native());
  auto joined = media::join(paths, output);
  if (joined) return std::move(joined->partly_joined);
  std::string message =
      joined.error().text().empty() ? std::string("unknown error") : text::to_valid_utf8(joined.error().text());
  return fail(CaptureError::recording("joining segments failed: " + message));
}

std::optional<double> duration_secs(const std::filesystem::path& path) {
  auto seconds = media::duration_seconds(path);
  // NaN compares false with `<= 0.0` and infinity lies above it, so only isfinite stops them.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) return std::nullopt;
  return *seconds;
}

std::optional<FrameSize> frame_size(const std::filesystem::path& path) {
  auto size = media::displayed_size(path);
  // Tested before the casts, where a width of -1 would become 4294967295.
  if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
  return FrameSize{static_cast<std::uint32_t>(size->width), static_cast<std::uint32_t>(size->height)};
}

}  // namespace klavora::capture::recovery::detail
