#pragma once
// A segment's sound: the microphone and/or the system's output (the monitor of the default sink), read from
// the PulseAudio server (or PipeWire's Pulse server) and mixed into one 48 kHz stereo track that is kept on
// the video's clock.
//
// Every source's samples are placed on one timeline whose sample 0 is the segment's first video frame. What
// a source delivers was captured no later than its arrival less its own length, which gives each chunk a
// latest possible place. A source's samples follow each other; when they would land after that latest
// place, they are moved back at once until any of its sound is heard; after that, past 15 ms they are
// squeezed by 0.5% until they are back, past 100 ms moved back. When they land before it, the chunk may
// simply have come late, so only the smallest such distance over the last second counts: past 20 ms the
// source's chunks are stretched by 0.5% until it is back, past 100 ms it jumps (a gap). So the sound
// follows the video's clock whatever the sound card's own clock does, and a few milliseconds of a read's
// lateness on a busy machine never bend its pitch.
//
// Sources differ a lot in how late their sound arrives (milliseconds for a sound card, seconds for virtual
// devices that deliver in large blocks, and whatever a busy machine adds by not running the sound thread);
// mixing waits for the slowest, up to what the server keeps for us. A block comes as a
// quick run of reads, which the Pulse input hands on as one piece: its length then tells how long before
// its last read it began. The Pulse streams serve every segment of a recording (AudioFanout), so a segment
// that ends still receives the blocks that cover its end while the next one records.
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
  // was captured at `first_sample_bound` or before.
  void push(int source, const float* interleaved, std::size_t frames, Clock::time_point first_sample_bound,
            Clock::time_point arrival);

  // How long sound may take to arrive: the longest a chunk has come after its place on the timeline, plus
  // a margin; 5 s until every source has delivered and for the first 2.5 s, and never more. Mixing waits that
  // long for a slow source, no longer.
  Clock::duration hold_back() const;
  Clock::duration hold_back(Clock::time_point now) const;

  // While recording: how far the sound may be mixed at `now` (never past `now` itself). As late as the
  // slowest source takes to arrive (hold_back) and no earlier, since a source's latest chunks may still move
  // back when the ones after them show they were captured earlier; and never past the end of what a started
  // source has delivered, unless it is more than 10 s behind (the server keeps no more for us): chunks that
  // a busy machine held up are waited for and kept in order. Past that a missing source is silent.
  std::int64_t mixable_until(Clock::time_point now) const;
  // At a segment's end: whether sound up to `end` may still come at `now`. A started source behind `end` is
  // waited for as while recording; besides, until `give_up`, a source that has not started yet and a block
  // still streaming in (its first chunks alone would seem to reach the end).
  bool more_to_come(std::int64_t end, Clock::time_point now, Clock::time_point give_up) const;

  // Timeline position (in samples) up to which every source has delivered.
  std::int64_t delivered_until() const;
  // When the last chunk of any source arrived (the origin before the first). A device that delivers in
  // large blocks sends a block as a quick run of chunks; what they hold is only placed once the run ends.
  Clock::time_point last_arrival() const;
  // The next position to be mixed.
  std::int64_t mixed_until() const;
  // Mixes [mixed_until(), until) into `left` and `right` (appended); a source with nothing there is silent.
  void mix(std::int64_t until, std::vector<float>& left, std::vector<float>& right);

  // The position of a time on the timeline.
  std::int64_t position_at(Clock::time_point t) const;

  // Corrections made so far (for logs and tests).
  struct Stats {
    std::int64_t stretched_samples = 0;  // added (+) or removed (-) by stretching
    int jumps = 0;                       // moves by a gap, or back
    std::int64_t dropped_samples = 0;    // delivered for a stretch already mixed
  };
  Stats stats() const;

 private:
  struct Source {
    bool started = false;
    bool heard = false;          // some of its sound is in the mix already
    std::int64_t write_pos = 0;  // timeline position of the next sample appended
    std::int64_t base = 0;       // timeline position of samples.front() (stereo frames)
    std::deque<float> samples;   // interleaved stereo, positions [base, write_pos)
    // Offset watch: clock position minus write position per chunk, smallest per half-second block.
    std::int64_t block_min = INT64_MAX;
    std::int64_t prev_block_min = INT64_MAX;
    std::int64_t block_end = 0;  // timeline position where the current block ends
    Clock::time_point last_arrival{};
  };
  void append(Source& s, const float* interleaved, std::size_t frames);
  void shift(Source& s, std::int64_t change);
  static bool due_block(Source& s, std::int64_t bound);
  std::int64_t position_locked(Clock::time_point t) const;
  Clock::duration hold_back_locked(Clock::time_point now) const;
  std::int64_t awaited_until_locked(Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::optional<Clock::time_point> origin_;
  std::vector<Source> sources_;
  std::int64_t mixed_ = 0;
  Clock::duration max_late_{0};
  Clock::time_point last_arrival_{};
  Stats stats_;
};

// Hands what the sources deliver to every mixer attached: the segment being finished (whose last blocks
// may still come) and the one after it.
class AudioFanout {
 public:
  void attach(std::shared_ptr<AudioMixer> mixer);
  void detach(const AudioMixer* mixer);
  void push(int source, const float* interleaved, std::size_t frames, AudioMixer::Clock::time_point first_sample_bound,
            AudioMixer::Clock::time_point arrival);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<AudioMixer>> mixers_;
};

// Reads the chosen sources from the Pulse server into a fanout until it is dropped.
class PulseInput {
 public:
  struct Source {
    enum class Kind { microphone, system_audio };
    Kind kind = Kind::microphone;
    std::optional<std::string> device;  // microphone: the source name; none: the default source
    int mixer_index = 0;
    bool operator==(const Source&) const = default;
  };
  // Connects (never starting a server), and starts one record stream per source; waits until all run.
  static Result<std::unique_ptr<PulseInput>> open(const std::vector<Source>& sources, AudioFanout& fanout,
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

namespace klavora::capture::x11 {

// The open sound sources of a recording, kept from segment to segment while they stay the chosen ones.
struct AudioCapture {
  std::vector<PulseInput::Source> sources;
  AudioFanout fanout;  // outlives the input that feeds it
  std::unique_ptr<PulseInput> input;
};

}  // namespace klavora::capture::x11
