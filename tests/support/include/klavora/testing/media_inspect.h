#pragma once
// Looking into media files in tests: streams, packets, decoding (with an error count), brightness
// per frame, tones in the audio, and the top-level MPEG-4 boxes. Works with FFmpeg's libraries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/result.h"

namespace klavora::testing {

struct StreamInfo {
  std::string type;   // "video", "audio", ...
  std::string codec;  // "h264", "hevc", "aac", ...
  std::string tag;    // sample entry, e.g. "avc1", "hvc1", "mp4a"
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int channels = 0;
  double rotation_degrees = 0;  // counter-clockwise, from the display matrix; 0 when none
  int64_t packets = 0;
};

struct MediaInfo {
  std::string format;     // demuxer name
  double duration_s = 0;  // the container's own idea of the duration
  std::vector<StreamInfo> streams;
  const StreamInfo* first(const std::string& type) const;
};

Result<MediaInfo> inspect_media(const std::filesystem::path& path);

struct DecodedVideo {
  std::vector<double> times_s;  // presentation time of each frame, in display order
  std::vector<double> luma;     // mean brightness of each frame
  int width = 0;
  int height = 0;
  int errors = 0;  // decoder errors and error messages
};
Result<DecodedVideo> decode_video(const std::filesystem::path& path);

struct DecodedAudio {
  int sample_rate = 0;
  double start_s = 0;  // time of the first decoded sample
  // Channels mixed to mono, each decoded frame placed at its timestamp: a gap between frames is
  // filled with silence (players differ there, so `timestamp_jumps` counts them).
  std::vector<float> samples;
  int timestamp_jumps = 0;  // frames that do not start where the one before ended
  int errors = 0;
  double end_s() const { return start_s + (sample_rate ? double(samples.size()) / sample_rate : 0); }
};
// No audio track: an error.
Result<DecodedAudio> decode_audio(const std::filesystem::path& path);

// Share of the signal between `from_s` and `to_s` that is a sine at `hz` (about 1 for a pure tone,
// about 0 for silence or another tone).
double tone_share(const DecodedAudio& audio, double hz, double from_s, double to_s);
// Root mean square level between the two times.
double rms_level(const DecodedAudio& audio, double from_s, double to_s);
// The first / last time in [from_s, to_s] where the tone at `hz` is heard (10 ms windows, 1 ms steps).
std::optional<double> tone_start(const DecodedAudio& audio, double hz, double from_s, double to_s);
std::optional<double> tone_end(const DecodedAudio& audio, double hz, double from_s, double to_s);

// The four-character types of the top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path);

// A JPEG or PNG file's pixel size and the mean brightness of a rectangle given in fractions of the
// picture ([x0, x1) x [y0, y1) in 0..1).
struct StillInfo {
  int width = 0;
  int height = 0;
};
Result<StillInfo> inspect_still(const std::filesystem::path& path);
Result<double> still_luma(const std::filesystem::path& path, double x0, double y0, double x1, double y1);

}  // namespace klavora::testing
