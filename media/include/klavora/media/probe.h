#pragma once
// Length and displayed size of a media file.
#include <filesystem>
#include <optional>

namespace klavora::media {

// Seconds from the earliest to the latest sample end of the file's audio and video, or none when
// the file cannot be read as MPEG-4. Fragmented files (recording segments, also interrupted ones)
// are measured from their fragments.
std::optional<double> duration_seconds(const std::filesystem::path& path);

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The first video track's size after its display rotation (a quarter turn swaps the sides), or none.
std::optional<PixelSize> displayed_size(const std::filesystem::path& path);

}  // namespace klavora::media
