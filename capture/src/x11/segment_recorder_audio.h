#pragma once
// A segment's sound: the microphone and/or the system's output (the monitor of the default sink), read from
// the PulseAudio server (or PipeWire's Pulse server) and mixed into one 48 kHz stereo track that is kept on
// the video's clock.
//
// Every source's samples are placed on one timeline whose sample 0 is the segment's first video frame.
// A chunk's place comes from when it arrived less the latency the server reports; from then on a source's
// samples follow each other, and the difference between where they land and where the clock says they
// belong is watched (its smallest value over the last second, since late wake-ups only ever make chunks
// look later). When it grows past 20 ms, the source's chunks are stretched or squeezed by up to 0.5% until
// it is back; past 100 ms the source jumps (a gap in the source, or a server that stalled).
//
// Sources differ a lot in how late their sound arrives (tens of milliseconds for a sound card, up to
// seconds for virtual devices that deliver in large blocks); mixing waits for the slowest, within limits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/result.h"

namespace klavora::capture::x11 {

inline constexpr int kAudioRate = 48000;
inline constexpr int kAudioChannels = 2;

class AudioMixer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AudioMixer(int sources);

  // Fixes the timeline's sample 0 (the first video frame's time). Chunks pushed before are dropped.
  void set_origin(Clock::time_point origin);

  // A chunk of interleaved stereo samples from source `source` that arrived at `arrival`; its first sample
  // was captured at `first_sample_time`.
  void push(int source, const float* interleaved, std::size_t frames, Clock::time_point first_sample_time,
            Clock::time_point arrival);

  // How long sound may take to arrive: the oldest a chunk has been on arrival, plus a margin; 5 s until
  // every source has delivered once, and never more. Mixing waits that long for a slow source, no longer.
  Clock::duration hold_back() const;

  // Timeline position (in samples) up to which every source has delivered.
  std::int64_t delivered_until() const;
  // The next position to be mixed.
  std::int64_t mixed_until() const;
  // Mixes [mixed_until(), until) into `left` and `right` (appended); a source with nothing there is silent.
  void mix(std::int64_t until, std::vector<float>& left, std::vector<float>& right);

  // The position of a time on the timeline.
  std::int64_t position_at(Clock::time_point t) const;

  // Corrections made so far (for logs and tests).
  struct Stats {
    std::int64_t stretched_samples = 0;  // added (+) or removed (-) by stretching
    int jumps = 0;
  };
  Stats stats() const;

 private:
  struct Source {
    bool started = false;
    std::int64_t write_pos = 0;      // timeline position of the next sample appended
    std::int64_t base = 0;           // timeline position of samples.front() (stereo frames)
    std::deque<float> samples;       // interleaved stereo, positions [base, write_pos)
    // Offset watch: clock position minus write position per chunk, smallest per half-second block.
    std::int64_t block_min = INT64_MAX;
    std::int64_t prev_block_min = INT64_MAX;
    std::int64_t block_end = 0;      // timeline position where the current block ends
  };
  void append(Source& s, const float* interleaved, std::size_t frames);
  std::int64_t position_locked(Clock::time_point t) const;

  mutable std::mutex mutex_;
  std::optional<Clock::time_point> origin_;
  std::vector<Source> sources_;
  std::int64_t mixed_ = 0;
  Clock::duration max_age_{0};
  Stats stats_;
};

// Reads the chosen sources from the Pulse server into a mixer until it is dropped.
class PulseInput {
 public:
  struct Source {
    enum class Kind { microphone, system_audio };
    Kind kind = Kind::microphone;
    std::optional<std::string> device;  // microphone: the source name; none: the default source
    int mixer_index = 0;
  };
  // Connects (never starting a server), and starts one record stream per source; waits until all run.
  static Result<std::unique_ptr<PulseInput>> open(const std::vector<Source>& sources, AudioMixer& mixer,
                                                  std::chrono::milliseconds timeout);
  ~PulseInput();
  PulseInput(const PulseInput&) = delete;
  PulseInput& operator=(const PulseInput&) = delete;

  struct Impl;

 private:
  explicit PulseInput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace klavora::capture::x11
