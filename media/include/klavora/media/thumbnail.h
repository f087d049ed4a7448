#pragma once
// JPEG thumbnails of recordings and screenshots.
#include <cstdint>
#include <filesystem>

namespace klavora::media {

enum class ThumbnailResult : std::int32_t { written = 0, unreadable = 1, not_written = 2 };

inline constexpr int kMinThumbnailEdge = 64;
inline constexpr double kThumbnailSeconds = 0.6;       // frame time of a video thumbnail
inline constexpr double kShortVideoSeconds = 0.7;      // shorter videos are sampled at their middle
inline constexpr double kThumbnailJpegQuality = 0.82;  // lossy compression quality

// Writes a JPEG no larger than `max_edge` (raised to 64) on either side, never enlarged: for a
// video (extension mp4, mov or m4v in any case) its frame at 0.6 s (at half its length when shorter
// than 0.7 s), with the track's rotation applied; otherwise the still image (PNG, JPEG, WebP, BMP,
// GIF, TIFF), with its EXIF orientation applied. The JPEG's folder is created when missing.
ThumbnailResult make_thumbnail(const std::filesystem::path& source, const std::filesystem::path& jpeg, int max_edge);

}  // namespace klavora::media
