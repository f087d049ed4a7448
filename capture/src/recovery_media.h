#pragma once
// What recovery asks of the media module: joining, durations and frame sizes. Private to the capture
// engine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/capture/error.h"

namespace klavora::capture::recovery::detail {

// Joins the segments into `output` by stream copy and answers the positions of the segments that could
// be read only in part; a failure is the `Recording` text "joining segments failed: {}" with the
// module's message ("unknown error" when it gave none).
CaptureResult<std::vector<std::size_t>> join_segments(const std::vector<std::filesystem::path>& segments,
                                                      const std::filesystem::path& output);

// The k-th recovered-file name for a base: k = 0 is "<base>.mp4", 1 "<base> (recovered).mp4",
// k >= 2 "<base> (recovered k).mp4".
std::filesystem::path recovered_name(const std::filesystem::path& folder, std::string_view base, std::uint64_t k);

// The media duration in seconds when it is finite and greater than 0.
std::optional<double> duration_secs(const std::filesystem::path& path);

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The displayed frame size when the module finds one with both sides greater than 0.
std::optional<FrameSize> frame_size(const std::filesystem::path& path);

}  // namespace klavora::capture::recovery::detail
