#pragma once
// Writes one segment file: H.264 (libx264, veryfast, no B-frames) or HEVC (libx265, tagged hvc1; H.264 on
// a machine with fewer than kHevcMinCpus processors, where it would fall behind) video and
// an optional AAC track (48 kHz stereo), as fragmented MPEG-4 (an empty index up front, one fragment per
// keyframe, a keyframe every second) flushed to the file as each fragment completes, so a killed process
// leaves a readable file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/result.h"
#include "klavora/capture/types.h"

struct AVFrame;

namespace klavora::capture::x11 {

struct WriterConfig {
  std::filesystem::path path;  // created here; an existing file is never replaced
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 30;
  VideoCodec codec = VideoCodec::h264;
  bool audio = false;
};

class SegmentWriter {
 public:
  // Creates the file, opens the encoders and writes the file's header.
  static Result<std::unique_ptr<SegmentWriter>> open(const WriterConfig& config);
  ~SegmentWriter();
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Has the H.264 encoder make its memory before the first picture (black pictures encoded and thrown
  // away; the first real picture is then a keyframe), so that the recording's first second
  // costs no more than the others. Once, before the first picture; nothing for HEVC.
  Result<void> warm_up();
  // One picture (yuv420p at the configured size); `frame->pts` counts frame intervals from the start.
  Result<void> write_video(AVFrame* frame);
  // Moves the video encoder to its next faster setting (x264 presets veryfast, superfast, ultrafast), for a
  // machine where it falls behind the screen; the pictures it still holds are written first. The name of
  // the setting now in use, or none when there is no faster one (or HEVC, always at its fastest).
  Result<std::optional<std::string>> speed_up();
  // Mixed sound for the next samples of the track (planar, the two channels of equal length).
  Result<void> write_audio(const std::vector<float>& left, const std::vector<float>& right);
  // Flushes the encoders (a last short audio frame included), completes the file and syncs it to disk.
  Result<void> finish();

  // Where the video ends: the end of the last picture, in samples of the audio clock.
  std::int64_t video_end_samples() const;
  // Bytes of the file written so far (safe from any thread).
  std::uint64_t bytes_written() const;

  // Writers of this process not yet destroyed: each holds its encoders and the pictures they keep.
  static std::size_t alive();

  struct Impl;

 private:
  explicit SegmentWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// CPUs this process may run on (its affinity), at least 1.
int usable_cpus();

// HEVC is recorded with at least this many usable CPUs; with fewer, H.264.
inline constexpr int kHevcMinCpus = 4;

}  // namespace klavora::capture::x11
