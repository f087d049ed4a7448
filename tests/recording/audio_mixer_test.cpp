// The sound mixer's timeline: placement by arrival time, mixing, silence for missing sources, and drift
// correction against the clock.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "x11/segment_recorder_audio.h"

namespace klavora::capture::x11 {
namespace {

using Clock = AudioMixer::Clock;
using namespace std::chrono_literals;

std::vector<float> constant_chunk(std::size_t frames, float value) {
  return std::vector<float>(frames * kAudioChannels, value);
}

Clock::time_point at(Clock::time_point origin, double seconds) {
  return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(RecordingAudioMixer, ChunksLandWhereTheyWereCapturedAndSourcesAdd) {
  const auto origin = Clock::now();
  AudioMixer mixer(2);
  mixer.push(0, constant_chunk(100, 0.5f).data(), 100, origin, origin);  // before the origin is set: dropped
  mixer.set_origin(origin);
  // Source 0 from 10 ms on, source 1 from 0 (half of its chunk lies before the origin).
  mixer.push(0, constant_chunk(960, 0.25f).data(), 960, at(origin, 0.010), at(origin, 0.010));
  mixer.push(1, constant_chunk(960, 0.5f).data(), 960, at(origin, -0.010), at(origin, -0.010));
  EXPECT_EQ(mixer.delivered_until(), 480);  // source 1 ends at 10 ms
  std::vector<float> left, right;
  mixer.mix(1440, left, right);
  ASSERT_EQ(left.size(), 1440u);
  EXPECT_FLOAT_EQ(left[0], 0.5f);  // source 1 only
  EXPECT_FLOAT_EQ(left[479], 0.5f);
  EXPECT_FLOAT_EQ(left[480], 0.25f);  // source 1 ended, source 0 began
  EXPECT_FLOAT_EQ(left[1439], 0.25f);
  EXPECT_FLOAT_EQ(right[1000], 0.25f);
  EXPECT_EQ(mixer.mixed_until(), 1440);
}

TEST(RecordingAudioMixer, MissingSoundIsSilenceAndLateSoundIsDropped) {
  const auto origin = Clock::now();
  AudioMixer mixer(1);
  mixer.set_origin(origin);
  std::vector<float> left, right;
  mixer.mix(4800, left, right);  // nothing arrived for 100 ms
  EXPECT_FLOAT_EQ(left[100], 0.0f);
  // A chunk that belonged to 50..150 ms arrives now: only what lies past the mixed part survives.
  mixer.push(0, constant_chunk(4800, 1.0f).data(), 4800, at(origin, 0.050), at(origin, 0.050));
  EXPECT_EQ(mixer.delivered_until(), 7200);
  left.clear();
  right.clear();
  mixer.mix(9600, left, right);
  ASSERT_EQ(left.size(), 4800u);
  EXPECT_FLOAT_EQ(left[0], 1.0f);     // 100 ms
  EXPECT_FLOAT_EQ(left[2399], 1.0f);  // up to 150 ms
  EXPECT_FLOAT_EQ(left[2400], 0.0f);  // then nothing again
}

TEST(RecordingAudioMixer, LoudSourcesAreClipped) {
  const auto origin = Clock::now();
  AudioMixer mixer(2);
  mixer.set_origin(origin);
  mixer.push(0, constant_chunk(480, 0.8f).data(), 480, origin, origin);
  mixer.push(1, constant_chunk(480, 0.8f).data(), 480, origin, origin);
  std::vector<float> left, right;
  mixer.mix(480, left, right);
  EXPECT_FLOAT_EQ(left[10], 1.0f);
}

// A source whose clock runs `ppm` fast or slow, delivering 20 ms chunks whose arrival is delayed by up to
// `jitter_ms` at random. After `seconds`, where its sound lands must still match the clock.
double landing_error_ms(double ppm, int jitter_ms, double seconds) {
  const auto origin = Clock::now();
  AudioMixer mixer(1);
  mixer.set_origin(origin);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> delay(0.0, jitter_ms / 1000.0);
  const std::size_t chunk = 960;
  const double chunk_seconds = double(chunk) / kAudioRate / (1.0 + ppm * 1e-6);
  std::vector<float> left, right;
  double t = 0;
  while (t < seconds) {
    const auto when = at(origin, t + delay(rng));
    mixer.push(0, constant_chunk(chunk, 0.1f).data(), chunk, when, when);
    t += chunk_seconds;
    mixer.mix(mixer.delivered_until(), left, right);
    left.clear();
    right.clear();
  }
  // The next chunk is due at t; the source would put it at delivered_until().
  const double due = t * kAudioRate;
  return (double(mixer.delivered_until()) - due) * 1000.0 / kAudioRate;
}

TEST(RecordingAudioMixer, DriftIsCorrected) {
  // Without correction 3000 ppm over 30 s would be 90 ms off.
  EXPECT_LT(std::abs(landing_error_ms(3000, 0, 30)), 25.0);
  EXPECT_LT(std::abs(landing_error_ms(-3000, 0, 30)), 25.0);
  // Late wake-ups of up to 30 ms neither pull the sound late nor make it wobble.
  EXPECT_LT(std::abs(landing_error_ms(0, 30, 30)), 25.0);
  EXPECT_LT(std::abs(landing_error_ms(1000, 30, 30)), 25.0);
}

TEST(RecordingAudioMixer, HoldsBackAsLongAsTheSlowestSourceTakes) {
  const auto origin = Clock::now() - 10s;  // past the first seconds, which always wait the longest
  AudioMixer mixer(2);
  mixer.set_origin(origin);
  EXPECT_EQ(mixer.hold_back(), 5s);  // nothing heard from either yet
  mixer.push(0, constant_chunk(960, 0.1f).data(), 960, origin, origin + 20ms);
  EXPECT_EQ(mixer.hold_back(), 5s);
  mixer.push(1, constant_chunk(960, 0.1f).data(), 960, origin, origin + 600ms);  // a slow virtual device
  EXPECT_EQ(mixer.hold_back(), 900ms);
  mixer.push(1, constant_chunk(960, 0.1f).data(), 960, origin, origin + 60s);  // a stall counts up to a limit
  EXPECT_EQ(mixer.hold_back(), 5s);
}

// A virtual device that delivers two seconds at a time: its chunks arrive together at the end of each block.
TEST(RecordingAudioMixer, BlockwiseSourceIsPlacedWhereItWasCaptured) {
  const auto origin = Clock::now() - 10s;
  AudioMixer mixer(1);
  mixer.set_origin(origin);
  const std::size_t chunk = 8000;  // 166.7 ms
  double captured = 0;             // capture time of the next sample
  for (int block = 1; block <= 3; ++block) {
    const double arrival = 2.0 * block;
    for (; captured + double(chunk) / kAudioRate <= arrival + 1e-9; captured += double(chunk) / kAudioRate) {
      // Each arrival only knows what is readable then: this chunk.
      mixer.push(0, constant_chunk(chunk, 0.1f).data(), chunk, at(origin, arrival - double(chunk) / kAudioRate),
                 at(origin, arrival));
    }
    EXPECT_NEAR(double(mixer.delivered_until()) / kAudioRate, captured, 0.01) << "block " << block;
  }
  // Mixing waits for it: it comes two seconds late.
  EXPECT_GE(mixer.hold_back(), 2s);
}

// The first chunk came out of the server's buffer: it was captured a few milliseconds before it could be
// told. The chunks after it show that, and the source moves back whole, with its pitch untouched.
TEST(RecordingAudioMixer, LateFirstChunkMovesBackBeforeAnythingIsMixed) {
  const auto origin = Clock::now();
  AudioMixer mixer(1);
  mixer.set_origin(origin);
  const double chunk_s = 960.0 / kAudioRate;
  const double waited = 0.006;  // the first chunk arrived 6 ms after it was complete
  mixer.push(0, constant_chunk(960, 0.1f).data(), 960, at(origin, waited), at(origin, waited + chunk_s));
  for (int i = 1; i < 50; ++i) {
    const double first = chunk_s * i;
    mixer.push(0, constant_chunk(960, 0.1f).data(), 960, at(origin, first), at(origin, first + chunk_s));
  }
  EXPECT_EQ(mixer.stats().stretched_samples, 0);
  EXPECT_NEAR(double(mixer.delivered_until()), 50 * 960.0, 2.0);

  // Once its sound is in the mix, an offset past 15 ms is squeezed out instead: a cut would be heard.
  std::vector<float> left, right;
  mixer.mix(mixer.delivered_until(), left, right);
  const double late = chunk_s * 50 + 0.006;
  mixer.push(0, constant_chunk(960, 0.1f).data(), 960, at(origin, late - 0.026), at(origin, late));
  EXPECT_LT(mixer.stats().stretched_samples, 0);
}

TEST(RecordingAudioMixer, GapInASourceIsJumped) {
  const auto origin = Clock::now();
  AudioMixer mixer(1);
  mixer.set_origin(origin);
  double t = 0;
  for (int i = 0; i < 100; ++i, t += 0.02)
    mixer.push(0, constant_chunk(960, 0.1f).data(), 960, at(origin, t), at(origin, t));
  t += 0.5;  // the source said nothing for half a second
  for (int i = 0; i < 100; ++i, t += 0.02)
    mixer.push(0, constant_chunk(960, 0.1f).data(), 960, at(origin, t), at(origin, t));
  EXPECT_GE(mixer.stats().jumps, 1);
  EXPECT_LT(std::abs(double(mixer.delivered_until()) - t * kAudioRate), kAudioRate * 0.025);
}

// A busy machine that does not run the sound thread (or the sound server) for a while: a source's chunks of
// that time come together once it runs again. Mixing, which goes on meanwhile, waits for them, and they are
// kept in order at their places, in the middle of a segment and at its end alike. A source further behind
// than the server keeps for us is given up: silence, and what comes for that stretch later is dropped and
// counted.
class StarvedSource : public ::testing::Test {
 protected:
  static constexpr std::size_t kChunk = 960;  // 20 ms
  // Each chunk's samples tell which chunk they came from (never silence), so order and loss show.
  static float value(std::int64_t chunk) { return float(chunk % 1000 + 1) / 1000.0f; }
  // Delivers chunks [from, to) as one run that arrives at `arrival`.
  void deliver(std::int64_t from, std::int64_t to, double arrival) {
    std::vector<float> run;
    for (std::int64_t c = from; c < to; ++c) {
      const auto chunk = constant_chunk(kChunk, value(c));
      run.insert(run.end(), chunk.begin(), chunk.end());
    }
    const std::size_t frames = static_cast<std::size_t>(to - from) * kChunk;
    mixer.push(0, run.data(), frames, at(origin, arrival - double(frames) / kAudioRate), at(origin, arrival));
  }
  // Chunks [from, to) each as it ends, with a mix (as the encoder does) after each.
  void deliver_live(std::int64_t from, std::int64_t to) {
    for (std::int64_t c = from; c < to; ++c) {
      const double end = double((c + 1) * std::int64_t(kChunk)) / kAudioRate;
      deliver(c, c + 1, end);
      mix_at(end);
    }
  }
  void mix_at(double now) { mixer.mix(mixer.mixable_until(at(origin, now)), left, right); }
  // The first chunk whose samples are missing or out of place, or -1.
  std::int64_t first_wrong_chunk() const {
    for (std::size_t i = 0; i < left.size(); ++i) {
      const auto chunk = static_cast<std::int64_t>(i / kChunk);
      if (left[i] != value(chunk)) return chunk;
    }
    return -1;
  }

  const Clock::time_point origin = Clock::now() - 60s;
  AudioMixer mixer{1};
  std::vector<float> left, right;
  void SetUp() override { mixer.set_origin(origin); }
};

TEST_F(StarvedSource, TwoSecondsHeldUpMidwayAreWaitedForAndKept) {
  deliver_live(0, 500);  // 10 s
  // Two seconds without a chunk, mixing every 20 ms meanwhile: never past what came.
  for (double now = 10.02; now < 12.0; now += 0.02) mix_at(now);
  EXPECT_LE(mixer.mixed_until(), 10 * kAudioRate);
  deliver(500, 600, 12.0);  // the two seconds at once
  deliver_live(600, 650);
  mixer.mix(mixer.delivered_until(), left, right);
  EXPECT_EQ(left.size(), 13u * kAudioRate);
  EXPECT_EQ(first_wrong_chunk(), -1);
  EXPECT_EQ(mixer.stats().dropped_samples, 0);
}

TEST_F(StarvedSource, TheEndOfASegmentWaitsForSoundHeldUp) {
  deliver_live(0, 450);  // 9 s
  // The segment ends at 10 s; its wait, with the usual short deadline, finds the last second missing.
  const std::int64_t end = 10 * kAudioRate;
  const auto give_up = at(origin, 10.3);
  EXPECT_TRUE(mixer.more_to_come(end, at(origin, 10.5), give_up));
  deliver(450, 500, 10.6);
  EXPECT_FALSE(mixer.more_to_come(end, at(origin, 10.7), give_up));
  mixer.mix(end, left, right);
  EXPECT_EQ(left.size(), 10u * kAudioRate);
  EXPECT_EQ(first_wrong_chunk(), -1);
}

TEST_F(StarvedSource, ASourceFurtherBehindThanTheServerKeepsIsGivenUpAndItsLateSoundCounted) {
  deliver_live(0, 50);  // 1 s, then nothing for 20 s
  mix_at(21.0);
  EXPECT_GE(mixer.mixed_until(), 10 * kAudioRate);
  EXPECT_FALSE(mixer.more_to_come(21 * kAudioRate, at(origin, 21.0), at(origin, 20.5)));
  deliver(50, 100, 21.0);  // a second that belonged to 1..2 s
  EXPECT_EQ(mixer.stats().dropped_samples, 50 * std::int64_t(kChunk));
}

// A virtual device that delivers two seconds at a time, whose first block was read 7 ms late (a busy
// machine): the source stands 7 ms after its latest place from then on. Once its sound is heard, that is
// left as it is: squeezing a whole block to win back a few milliseconds would bend its pitch for two
// seconds (a 440 Hz tone by a hertz and more). Past 15 ms the source is still squeezed back.
TEST(RecordingAudioMixer, AFewMillisecondsLateIsLeftOnceHeardNotSqueezedOutOfAWholeBlock) {
  for (const double first_late : {0.003, 0.007, 0.014, 0.020, 0.040}) {
    const auto origin = Clock::now() - 60s;
    AudioMixer mixer(1);
    mixer.set_origin(origin);
    constexpr std::size_t kBlockFrames = 2 * kAudioRate;
    std::vector<float> left, right;
    for (int block = 0; block < 4; ++block) {
      const double arrival = 2.0 * (block + 1) + (block == 0 ? first_late : 0.0);
      mixer.push(0, constant_chunk(kBlockFrames, 0.1f).data(), kBlockFrames, at(origin, arrival - 2.0),
                 at(origin, arrival));
      mixer.mix(mixer.delivered_until() - kAudioRate, left, right);  // the block before is heard
    }
    if (first_late < 0.015) {
      EXPECT_EQ(mixer.stats().stretched_samples, 0) << first_late;
      EXPECT_EQ(mixer.delivered_until(), std::llround((8.0 + first_late) * kAudioRate)) << first_late;
    } else {
      EXPECT_LT(mixer.stats().stretched_samples, 0) << first_late;
    }
    EXPECT_EQ(mixer.stats().dropped_samples, 0) << first_late;
  }
}

}  // namespace
}  // namespace klavora::capture::x11
