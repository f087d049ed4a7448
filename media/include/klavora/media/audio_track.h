#pragma once
// The audio-only copy of a recording sent to the sharing service.
#include <cstdint>
#include <filesystem>

namespace klavora::media {

enum class AudioTrackResult : std::int32_t { written = 0, no_audio = 1, unreadable = 2, not_written = 3 };

inline constexpr int kAudioCopyRate = 16000;
inline constexpr int kAudioCopyBitRate = 32000;

// Decodes the first audio track of `video` and writes it to `audio` as an M4A file (AAC, 16 kHz mono,
// 32 kbit/s). An older file at `audio` is removed once the video has proved readable; from then on
// every failure leaves no file at `audio`.
AudioTrackResult extract_audio(const std::filesystem::path& video, const std::filesystem::path& audio);

}  // namespace klavora::media
