#pragma once
// Synthetic media made with FFmpeg's libraries, for tests and benchmarks (nothing is downloaded).
// Video clips are written the way the recorder writes its segments: fragmented MP4
// (frag_keyframe+empty_moov+default_base_moof), libx264 without B-frames or libx265 tagged hvc1,
// a keyframe every second, every packet with its duration, optional AAC (48 kHz stereo).
// Each clip carries a recognisable picture (its mean brightness `luma`) and tone (`tone_hz`), so a
// test can find where one clip ends and the next begins after a join.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "klavora/base/result.h"

namespace klavora::testing {

enum class FixtureCodec { h264, hevc };
enum class FixtureLayout {
  fragmented,  // like a recording segment
  faststart,   // a finished MPEG-4 file with its index in front
};

struct VideoFixture {
  int width = 320;
  int height = 240;
  int fps = 30;
  int frames = 30;         // also sets the length of the tone
  bool with_video = true;  // false: an audio-only file (needs `tone_hz`)
  FixtureCodec codec = FixtureCodec::h264;
  FixtureLayout layout = FixtureLayout::fragmented;
  int luma = 128;                 // mean brightness of the first frame (16..235)
  int luma_step = 0;              // added to the brightness of each following frame
  int noise = 0;                  // +- random noise on the brightness (makes big, busy frames)
  int b_frames = 0;               // reordered frames (the recorder uses none)
  int rotation_degrees = 0;       // display rotation stored in the track header
  std::optional<double> tone_hz;  // AAC sine track (48 kHz stereo) of the same length when set
  // Benchmarks: repeat the encoded clip (whole GOPs, timestamps running on) until the file holds at
  // least this many bytes. 0: write the clip once. `frames` must then be a multiple of `fps`.
  std::uint64_t repeat_to_bytes = 0;
};

// Writes the clip; the error names the failing FFmpeg step.
Result<void> write_video_fixture(const std::filesystem::path& path, const VideoFixture& spec);

// Still images (RGB gradient with a dark square at the top left, so orientation can be checked).
enum class StillFormat { png, jpeg };
// `exif_orientation` (1..8) is written into a JPEG's APP1 segment when not 1.
Result<void> write_still_fixture(const std::filesystem::path& path, StillFormat format, int width, int height,
                                 int exif_orientation = 1);

}  // namespace klavora::testing
