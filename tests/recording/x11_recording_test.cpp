// Whole recordings through the X11 backend: a private Xvfb showing a moving picture, and a private
// PulseAudio server whose microphone plays 440 Hz and whose output plays 1000 Hz.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "klavora/capture/backend.h"
#include "klavora/capture/recovery.h"
#include "klavora/media/probe.h"
#include "klavora/testing/child_process.h"
#include "klavora/testing/program_end.h"
#include "klavora/testing/log_capture.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/pulse_server.h"
#include "klavora/testing/small_disk.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "tone_pipe.h"
#include "x11/picture_pool.h"
#include "x11/segment_recorder_writer.h"
#include "screen_pattern.h"

namespace klavora::capture::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using klavora::testing::PulseServer;

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!name.empty() && name[0] == '.') out.push_back(name);
  }
  return out;
}

// The first 0.1 s stretch in [from, to) with no sound (level under 0.01), if any.
std::optional<double> first_silent_window(const klavora::testing::DecodedAudio& sound, double from, double to) {
  for (double t = from; t + 0.1 <= to; t += 0.02) {
    if (klavora::testing::rms_level(sound, t, t + 0.1) < 0.01) return t;
  }
  return std::nullopt;
}

// Two busy cores for the recording: this process runs on two CPUs only, and two threads spin on them.
class TwoBusyCores {
 public:
  TwoBusyCores() {
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    saved_ = all;
    cpu_set_t two;
    CPU_ZERO(&two);
    int picked = 0;
    for (int c = 0; c < CPU_SETSIZE && picked < 2; ++c) {
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &two);
        ++picked;
      }
    }
    sched_setaffinity(0, sizeof two, &two);
    for (int i = 0; i < 2; ++i) {
      spinners_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~TwoBusyCores() {
    stop_.store(true);
    for (auto& t : spinners_) t.join();
    sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

class X11Recording : public ::testing::Test {
 protected:
  virtual const char* screen() const { return "1280x800x24"; }

  void SetUp() override {
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("GDK_SCALE");
    unsetenv("PULSE_SERVER");
    xvfb_ = std::make_unique<klavora::testing::XvfbServer>(screen());
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    xvfb_->export_display();
    auto made = backend();
    ASSERT_TRUE(made.has_value());
    backend_ = std::move(*made);
    pattern_ = std::make_unique<ScreenPattern>();
    ASSERT_TRUE(pattern_->ok());
    auto displays = backend_->displays();
    ASSERT_TRUE(displays.has_value());
    for (const auto& d : *displays)
      if (d.is_main) display_ = d.id;
  }

  void start_pulse() {
    pulse_ = std::make_unique<PulseServer>();
    ASSERT_TRUE(pulse_->ok()) << pulse_->log();
    pulse_->export_env();
  }

  // Keeps the null sink rendering in small blocks, as a sound card that plays does: without a listener
  // asking for low latency it renders two seconds at a time, and its monitor is silent meanwhile.
  void keep_sink_busy() {
    const std::string server = pulse_->address();
    listener_ = klavora::testing::fork_bound_child([&] {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("parec", "parec", "--server", server.c_str(), "-d", PulseServer::kSinkMonitor, "--latency-msec=20",
             static_cast<char*>(nullptr));
    });
    ASSERT_GT(listener_, 0);
    std::this_thread::sleep_for(2500ms);  // until the sink has left its long block
  }

  void TearDown() override {
    if (listener_ > 0) {
      kill(listener_, SIGTERM);
      int status = 0;
      waitpid(listener_, &status, 0);
    }
  }

  std::unique_ptr<RecordingSession> start(const RecordOptions& options, const fs::path& output,
                                          std::optional<CaptureTarget> target = std::nullopt) {
    auto session =
        backend_->start_recording(target ? *target : CaptureTarget{DisplayTarget{display_}}, options, output);
    EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().text());
    return session ? std::move(*session) : nullptr;
  }

  // Records for at least `seconds` and stops; `clock_` holds what the session's clock counted.
  std::optional<RecordingResult> record(const RecordOptions& options, const fs::path& output, double seconds,
                                        std::optional<CaptureTarget> target = std::nullopt) {
    auto session = start(options, output, target);
    if (!session) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto result = session->stop();
    clock_ = std::chrono::duration<double>(session->elapsed()).count();
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
    if (!result) return std::nullopt;
    return *result;
  }

  std::unique_ptr<klavora::testing::XvfbServer> xvfb_;
  std::unique_ptr<CaptureBackend> backend_;
  std::unique_ptr<ScreenPattern> pattern_;
  std::unique_ptr<PulseServer> pulse_;
  pid_t listener_ = -1;
  std::uint32_t display_ = 0;
  double clock_ = 0;  // seconds the last `record` counted
  klavora::testing::TempDir dir_;
};

TEST_F(X11Recording, ScreenBecomesAMovingH264FileAtThePlannedSize) {
  klavora::testing::LogCapture log;
  const fs::path output = dir_ / "screen.mp4";
  auto result = record(RecordOptions{}, output, 3.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width, 1280u);
  EXPECT_EQ(result->height, 800u);
  // As long as the session's clock counted (at least the three seconds asked for; more on a busy machine).
  EXPECT_GE(clock_, 3.0);
  EXPECT_NEAR(seconds_of(result->duration), clock_, 0.4);
  EXPECT_EQ(result->bytes, fs::file_size(output));

  auto info = klavora::testing::inspect_media(output);
  ASSERT_TRUE(info.has_value()) << info.error();
  const auto* video = info->first("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec, "h264");
  EXPECT_EQ(video->width, 1280);
  EXPECT_EQ(video->height, 800);
  EXPECT_EQ(info->first("audio"), nullptr);
  EXPECT_NEAR(info->duration_s, clock_, 0.4);

  auto boxes = klavora::testing::top_level_boxes(output);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  EXPECT_LT(moov, mdat) << "index not in front";
  EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end());

  auto decoded = klavora::testing::decode_video(output);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->errors, 0);
  // What the file holds is what the log says was written; with what it says was dropped (a busy machine
  // drops some), every frame the clock counted at 30 a second is accounted for. (How many a machine
  // records is a figure: bench/recording_bench.sh.)
  auto written = log.find(log::Level::info, "segment written");
  ASSERT_EQ(written.size(), 1u);
  ASSERT_TRUE(written[0].field("frames") && written[0].field("dropped"));
  const std::int64_t frames = std::stoll(*written[0].field("frames"));
  const std::int64_t dropped = std::stoll(*written[0].field("dropped"));
  EXPECT_EQ(static_cast<std::int64_t>(decoded->luma.size()), frames);
  EXPECT_NEAR(static_cast<double>(frames + dropped), clock_ * 30, 2.0);
  // The picture moves: its brightness sweeps, and frames follow each other with changes.
  auto [lo, hi] = std::minmax_element(decoded->luma.begin(), decoded->luma.end());
  EXPECT_GT(*hi - *lo, 60.0);
  size_t changed = 0;
  for (size_t i = 1; i < decoded->luma.size(); ++i) changed += std::abs(decoded->luma[i] - decoded->luma[i - 1]) > 0.3;
  EXPECT_GE(changed, decoded->luma.size() * 8 / 10);
  EXPECT_TRUE(hidden_files(dir_.path()).empty());
}

// What the process holds that a recording could leave behind: shared-memory attachments, threads, the
// picture pool's buffers and the segment writers with their encoders. (The resident memory this frees is
// a figure of bench/recording_bench.sh, against ffmpeg's.)
struct ProcessHoldings {
  int shared_segments = 0;
  int threads = 0;
  std::size_t picture_buffers = 0;
  std::size_t writers = 0;
};

ProcessHoldings holdings() {
  ProcessHoldings h;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) h.shared_segments += line.find("SYSV") != std::string::npos;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++h.threads;
  }
  h.picture_buffers = x11::PicturePool::buffers_alive();
  h.writers = x11::SegmentWriter::alive();
  return h;
}

std::ostream& operator<<(std::ostream& os, const ProcessHoldings& h) {
  return os << h.shared_segments << " shared segments, " << h.threads << " threads, " << h.picture_buffers
            << " picture buffers, " << h.writers << " writers";
}

// A screen larger than the frame (scaled down to 1920 on the long side).
class X11RecordingLargeScreen : public X11Recording {
 protected:
  const char* screen() const override { return "2560x1600x24"; }
};

TEST_F(X11RecordingLargeScreen, ScaledPicturesAllArriveAndLeaveOutOurWindows) {
  const fs::path output = dir_ / "large.mp4";
  auto result = record(RecordOptions{}, output, 3.0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width, 1920u);  // at most 1920 on the long side
  EXPECT_EQ(result->height, 1200u);
  EXPECT_GE(clock_, 3.0);
  EXPECT_NEAR(seconds_of(result->duration), clock_, 0.4);
  auto decoded = klavora::testing::decode_video(output);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->errors, 0);
  // Most of the 90 pictures: a picture held back and never handed over would cost every other one (45 or
  // fewer); a busy two-core test machine can make a large screen's grab miss a dozen or more.
  EXPECT_GE(decoded->luma.size(), 60u);
  size_t changed = 0;
  for (size_t i = 1; i < decoded->luma.size(); ++i) changed += std::abs(decoded->luma[i] - decoded->luma[i - 1]) > 0.3;
  EXPECT_GE(changed, decoded->luma.size() * 8 / 10);

  RecordOptions options;
  options.exclude_bundle_ids = {kOwnAppId};  // the moving window belongs to this process
  const fs::path excluded = dir_ / "large-excluded.mp4";
  ASSERT_TRUE(record(options, excluded, 1.0));
  auto dark = klavora::testing::decode_video(excluded);
  ASSERT_TRUE(dark.has_value());
  ASSERT_FALSE(dark->luma.empty());
  for (double l : dark->luma) EXPECT_LT(l, 20.0);
}

TEST_F(X11Recording, StopHandsBackWhatTheRecordingHeld) {
  // A first recording loads the encoder's code and tables, which stay for the next one.
  ASSERT_TRUE(record(RecordOptions{}, dir_ / "first.mp4", 1.0));
  const ProcessHoldings before = holdings();
  EXPECT_EQ(before.picture_buffers, 0u) << before;
  EXPECT_EQ(before.writers, 0u) << before;
  auto session = start(RecordOptions{}, dir_ / "take.mp4");
  ASSERT_TRUE(session);
  // Recording: pictures are in flight through the pool, a writer encodes them, the capture reads
  // through shared memory.
  ProcessHoldings during;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    during = holdings();
    if ((during.picture_buffers > 0 && during.writers == 1 && during.shared_segments > before.shared_segments) ||
        std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GT(during.picture_buffers, 0u) << during;
  EXPECT_EQ(during.writers, 1u) << during;
  EXPECT_GT(during.shared_segments, before.shared_segments) << "the capture reads through shared memory";
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The session object still exists: its stop alone let go of everything the recording took.
  const ProcessHoldings after = holdings();
  EXPECT_EQ(after.shared_segments, before.shared_segments) << after;
  EXPECT_EQ(after.threads, before.threads) << after;
  EXPECT_EQ(after.picture_buffers, 0u) << "pictures kept after stop: " << after;
  EXPECT_EQ(after.writers, 0u) << "an encoder kept after stop: " << after;
}

TEST_F(X11Recording, AreaAndMaxedgeRecordAtExactPlannedSizes) {
  struct Case {
    const char* name;
    CaptureTarget target;
    ScaleMode scale;
    int width, height;
  };
  const Case cases[] = {
      {"area", RegionTarget{display_, Region{33, 21, 301, 177}}, ScaleMode::points(), 300, 176},
      {"maxedge", DisplayTarget{display_}, ScaleMode::maxedge(640), 640, 400},
      {"area_maxedge", RegionTarget{display_, Region{0, 0, 1001, 500}}, ScaleMode::maxedge(500), 500, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordOptions options;
    options.scale = c.scale;
    const fs::path output = dir_ / (std::string(c.name) + ".mp4");
    auto result = record(options, output, 1.0, c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(result->height, static_cast<std::uint32_t>(c.height));
    auto info = klavora::testing::inspect_media(output);
    ASSERT_TRUE(info.has_value());
    ASSERT_NE(info->first("video"), nullptr);
    EXPECT_EQ(info->first("video")->width, c.width);
    EXPECT_EQ(info->first("video")->height, c.height);
    auto decoded = klavora::testing::decode_video(output);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->errors, 0);
    EXPECT_EQ(decoded->width, c.width);
  }
}

TEST_F(X11Recording, HevcIsTaggedHvc1AndDecodesCleanly) {
  RecordOptions options;
  options.codec = VideoCodec::hevc;
  const fs::path output = dir_ / "hevc.mp4";
  auto result = record(options, output, 2.0);
  ASSERT_TRUE(result);
  auto info = klavora::testing::inspect_media(output);
  ASSERT_TRUE(info.has_value());
  const auto* video = info->first("video");
  ASSERT_NE(video, nullptr);
  // With fewer processors HEVC would fall behind: such a machine records H.264.
  const bool hevc = x11::usable_cpus() >= x11::kHevcMinCpus;
  EXPECT_EQ(video->codec, hevc ? "hevc" : "h264");
  EXPECT_EQ(video->tag, hevc ? "hvc1" : "avc1");
  auto decoded = klavora::testing::decode_video(output);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->errors, 0);
  // Every picture the file holds decodes (how many there are depends on how busy the machine was).
  EXPECT_GT(decoded->luma.size(), 0u);
  EXPECT_EQ(decoded->luma.size(), static_cast<std::size_t>(video->packets));
}

TEST_F(X11Recording, OwnWindowsAreLeftOutWhenExcluded) {
  RecordOptions options;
  options.exclude_bundle_ids = {kOwnAppId};  // the moving window belongs to this process
  const fs::path output = dir_ / "excluded.mp4";
  auto result = record(options, output, 1.0);
  ASSERT_TRUE(result);
  auto decoded = klavora::testing::decode_video(output);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_FALSE(decoded->luma.empty());
  // Only the black desktop behind it.
  for (double l : decoded->luma) EXPECT_LT(l, 20.0);
}

TEST_F(X11Recording, PauseAndResumeGiveOneFileWithBothTonesInStep) {
  ASSERT_NO_FATAL_FAILURE(start_pulse());
  ASSERT_NO_FATAL_FAILURE(keep_sink_busy());
  RecordOptions options;
  options.microphone = true;
  options.system_audio = true;
  const fs::path output = dir_ / "paused.mp4";
  auto session = start(options, output);
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(session->pause().has_value());
  EXPECT_TRUE(session->is_paused());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(session->resume().has_value());
  std::this_thread::sleep_for(2s);
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // The two stretches of at least two seconds each as the session's clock counted them, the pause left out.
  const double clock = seconds_of(session->elapsed());
  EXPECT_GE(clock, 4.0);
  EXPECT_NEAR(seconds_of(result->duration), clock, 0.4);
  EXPECT_TRUE(hidden_files(dir_.path()).empty());

  auto info = klavora::testing::inspect_media(output);
  ASSERT_TRUE(info.has_value());
  const auto* audio = info->first("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, "aac");
  EXPECT_EQ(audio->sample_rate, 48000);
  EXPECT_EQ(audio->channels, 2);

  auto video = klavora::testing::decode_video(output);
  auto sound = klavora::testing::decode_audio(output);
  ASSERT_TRUE(video.has_value());
  ASSERT_TRUE(sound.has_value()) << sound.error();
  EXPECT_EQ(sound->errors, 0);
  const double video_start = video->times_s.front();
  const double video_end = video->times_s.back() + 1.0 / 30;
  // The sound covers the picture, neither longer nor shorter by more than 50 ms at either end.
  EXPECT_NEAR(sound->start_s, video_start, 0.05);
  EXPECT_NEAR(sound->end_s(), video_end, 0.05);
  // Both tones in both stretches.
  for (auto [from, to] : {std::pair{0.2, 1.8}, std::pair{2.2, 3.8}}) {
    SCOPED_TRACE(from);
    EXPECT_GT(klavora::testing::tone_share(*sound, PulseServer::kMicrophoneHz, from, to), 0.15);
    EXPECT_GT(klavora::testing::tone_share(*sound, PulseServer::kSystemAudioHz, from, to), 0.15);
  }
}

// The microphone falls silent at the moment the picture turns white; in the file both happen together,
// in the first segment and in the one after a pause. The microphone is a pipe the test plays into.
TEST_F(X11Recording, SoundStaysWithThePictureAlsoAfterAPause) {
  ASSERT_NO_FATAL_FAILURE(start_pulse());
  TonePipe tone(*pulse_, dir_.path());
  ASSERT_TRUE(tone.ok()) << pulse_->log();
  RecordOptions options;
  options.microphone = true;
  options.microphone_device_id = TonePipe::kSource;
  options.fps = 60;
  const fs::path output = dir_ / "sync.mp4";
  pattern_->set_marker(16);
  auto session = start(options, output);
  ASSERT_TRUE(session);

  // Dark with the tone, then at one moment white and silent.
  auto mark = [&] {
    pattern_->set_marker(16);
    tone.set_tone(true);
    std::this_thread::sleep_for(1500ms);
    pattern_->set_marker(235);
    tone.set_tone(false);
    std::this_thread::sleep_for(700ms);
  };
  mark();
  ASSERT_TRUE(session->pause().has_value());
  pattern_->set_marker(16);
  tone.set_tone(true);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(session->resume().has_value());
  mark();
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();

  auto video = klavora::testing::decode_video(output);
  auto sound = klavora::testing::decode_audio(output);
  ASSERT_TRUE(video.has_value());
  ASSERT_TRUE(sound.has_value()) << sound.error();
  // Where the picture turns white: the first bright frame after a dark one.
  std::vector<double> flashes;
  for (size_t i = 1; i < video->luma.size(); ++i) {
    if (video->luma[i] > 128 && video->luma[i - 1] <= 128) flashes.push_back(video->times_s[i]);
  }
  ASSERT_EQ(flashes.size(), 2u);
  double from = 0;
  for (double flash : flashes) {
    auto silent = klavora::testing::tone_end(*sound, TonePipe::kHz, from, flash + 0.5);
    ASSERT_TRUE(silent.has_value());
    EXPECT_NEAR(*silent, flash, 0.05) << "the tone ends at " << *silent << " s, the picture turns at " << flash << " s";
    from = flash + 0.1;
  }
}

// On two busy cores, a recording of about 4 s with one pause lasts what its clock counted, within one
// frame per segment (each segment's first picture is due at its start, not when the start is confirmed),
// and every frame it did not record is counted in the log.
TEST_F(X11Recording, FileLastsTheClockOnTwoBusyCores) {
  struct Case {
    const char* name;
    VideoCodec codec;
  };
  for (const Case& c : {Case{"h264", VideoCodec::h264}, Case{"hevc", VideoCodec::hevc}}) {
    SCOPED_TRACE(c.name);
    klavora::testing::LogCapture log;
    RecordOptions options;
    options.codec = c.codec;
    const fs::path output = dir_ / (std::string(c.name) + ".mp4");
    double clock = 0;
    // The most the clock can have counted: from before the start to after the pause, and from before the
    // resume to after the stop (the paused time between is not in it).
    double most = 0;
    {
      TwoBusyCores busy;
      const auto starting = std::chrono::steady_clock::now();
      auto session = start(options, output);
      ASSERT_TRUE(session);
      std::this_thread::sleep_for(1800ms);
      ASSERT_TRUE(session->pause().has_value());
      const auto paused = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(700ms);
      const auto resuming = std::chrono::steady_clock::now();
      ASSERT_TRUE(session->resume().has_value());
      std::this_thread::sleep_for(2200ms);
      auto result = session->stop();
      ASSERT_TRUE(result.has_value()) << result.error().text();
      most = seconds_of((paused - starting) + (std::chrono::steady_clock::now() - resuming));
      clock = seconds_of(session->elapsed());
    }
    // At least the 4 s slept while recording; at most what passed around the two stretches.
    EXPECT_GE(clock, 3.9);
    EXPECT_LE(clock, most);
    // Two processors are too few for HEVC: the engine records H.264 then, and says so.
    auto info = klavora::testing::inspect_media(output);
    ASSERT_TRUE(info.has_value());
    ASSERT_NE(info->first("video"), nullptr);
    EXPECT_EQ(info->first("video")->codec, "h264");
    EXPECT_EQ(log.find(log::Level::info, "too few processors for HEVC; recording H.264").size(),
              c.codec == VideoCodec::hevc ? 2u : 0u);
    auto decoded = klavora::testing::decode_video(output);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->errors, 0);
    auto seconds = klavora::media::duration_seconds(output);
    ASSERT_TRUE(seconds.has_value());
    // Two segments: one frame each, and the rounding of each segment's end to a whole frame.
    EXPECT_NEAR(*seconds, clock, 2.0 / 30 + 0.01) << "file " << *seconds << " s, clock " << clock << " s";

    auto written = log.find(log::Level::info, "segment written");
    ASSERT_EQ(written.size(), 2u);
    std::int64_t frames = 0, dropped = 0;
    for (const auto& w : written) {
      ASSERT_TRUE(w.field("frames") && w.field("dropped"));
      frames += std::stoll(*w.field("frames"));
      dropped += std::stoll(*w.field("dropped"));
    }
    // What the file holds is what the log says was written; with what it says was dropped, every frame
    // the clock counted is accounted for.
    EXPECT_EQ(static_cast<std::int64_t>(decoded->luma.size()), frames);
    EXPECT_NEAR(static_cast<double>(frames + dropped), clock * 30, 2.0 * 2);
    // (How many of them a busy machine records is a figure, not a verdict: bench/recording_bench.sh.)
  }
}

// The sine source of the test server delivers its sound in 2-second blocks, and nothing keeps the null
// sink busy: every 0.1 s of the file has sound, in both segments and around the pause.
TEST_F(X11Recording, ASourceThatDeliversBlocksLeavesNoSilentStretch) {
  ASSERT_NO_FATAL_FAILURE(start_pulse());
  klavora::testing::LogCapture log;
  RecordOptions options;
  options.microphone = true;
  const fs::path output = dir_ / "blocks.mp4";
  auto session = start(options, output);
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(session->pause().has_value());
  const double joint = seconds_of(session->elapsed());  // where the second segment begins in the file
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(session->resume().has_value());
  std::this_thread::sleep_for(2500ms);
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();

  auto video = klavora::testing::decode_video(output);
  auto sound = klavora::testing::decode_audio(output);
  ASSERT_TRUE(video.has_value());
  ASSERT_TRUE(sound.has_value()) << sound.error();
  const double video_end = video->times_s.back() + 1.0 / 30;
  EXPECT_NEAR(sound->end_s(), video_end, 0.05);
  auto silent = first_silent_window(*sound, sound->start_s, sound->end_s());
  EXPECT_FALSE(silent.has_value()) << "silent from " << *silent << " s of " << sound->end_s() << " s";
  // And it is the tone, placed without jumps: each half second of it (the joint of the two segments aside,
  // where the tone's phase jumps) holds the tone alone.
  for (double t = 0.1; t + 0.5 <= video_end - 0.1; t += 0.5) {
    if (t < joint + 0.1 && t + 0.5 > joint - 0.1) continue;
    const double share = klavora::testing::tone_share(*sound, PulseServer::kMicrophoneHz, t, t + 0.5);
    if (share < 0.5) ADD_FAILURE() << "tone share " << share << " at " << t << " s";
  }
  // Blocks are placed where they belong, not moved about: at most a small move back of a source not yet
  // heard (a block whose reads came apart under load), never a jump per block.
  for (const auto& w : log.find(log::Level::info, "segment written")) {
    EXPECT_LE(std::stoi(w.field("audio_jumps").value_or("99")), 2) << "segment " << w.field("segment").value_or("?");
  }
}

// A disk that fills up while the recording runs: the session says so at once (it does not run on to the
// user's stop), and the stop keeps what was written: the join needs room the disk no longer has, so the
// written segment itself becomes the output, readable and as long as it got.
TEST_F(X11Recording, ADiskThatFillsEndsTheRecordingAndKeepsWhatWasWritten) {
  klavora::testing::LogCapture log;
  // The test's picture (flat colours) makes a few KiB a second: room for some seconds of it.
  klavora::testing::SmallDisk disk(dir_ / "small", 96 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const fs::path output = disk.path() / "take.mp4";
  auto session = start(RecordOptions{}, output);
  ASSERT_TRUE(session);
  std::mutex mutex;
  std::condition_variable told_cv;
  std::optional<std::string> told;
  session->set_failure_listener([&](const std::string& reason) {
    std::lock_guard lock(mutex);
    told = reason;
    told_cv.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told_cv.wait_for(lock, 120s, [&] { return told.has_value(); }))
        << "the recording ran on with its disk full";
    EXPECT_NE(told->find("No space left on device"), std::string::npos) << *told;
  }
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->path, output);
  EXPECT_EQ(result->cut_short, told);
  EXPECT_EQ(result->bytes, fs::file_size(output));
  // What was written is there, whole up to where the disk filled: a playable file of some length.
  auto seconds = klavora::media::duration_seconds(output);
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GT(*seconds, 0.0);
  EXPECT_NEAR(seconds_of(result->duration), *seconds, 0.05);
  auto decoded = klavora::testing::decode_video(output);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_GE(decoded->luma.size(), 1u);
  EXPECT_TRUE(hidden_files(disk.path()).empty());
  EXPECT_EQ(log.find(log::Level::warn, "segment cut short; keeping what was written").size(), 1u);
}

TEST_F(X11Recording, KilledRecordingLeavesAReadableSegment) {
  const fs::path output = dir_ / "killed.mp4";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = klavora::testing::fork_bound_child([&] {
    dup2(out[1], 1);
    execl(KLAVORA_RECORDING_HELPER, KLAVORA_RECORDING_HELPER, output.c_str(), static_cast<char*>(nullptr));
  });
  close(out[1]);
  ASSERT_GT(pid, 0);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  const bool started = line == "started\n";
  if (started) std::this_thread::sleep_for(5s);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "helper said: " << line;
  EXPECT_TRUE(klavora::testing::ended_as_asked(status, SIGKILL, "the recording helper", {}));

  const fs::path segment = dir_ / ".killed.part1.mp4";
  ASSERT_TRUE(fs::exists(segment));
  EXPECT_FALSE(fs::exists(output));
  auto seconds = klavora::media::duration_seconds(segment);
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GE(*seconds, 3.0);
  auto decoded = klavora::testing::decode_video(segment);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_GE(decoded->luma.size(), 90u);

  // The next start finds the interrupted recording and brings it back as a visible file.
  auto interrupted = recovery::find_interrupted(dir_.path());
  ASSERT_EQ(interrupted.size(), 1u);
  auto recovered = recovery::recover_interrupted(dir_.path(), interrupted[0]);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].path.parent_path(), dir_.path());
  EXPECT_NE(recovered[0].path.filename().string().front(), '.');
  EXPECT_GE(std::chrono::duration<double>(recovered[0].duration).count(), 3.0);
  EXPECT_FALSE(fs::exists(segment));
  EXPECT_TRUE(recovery::find_interrupted(dir_.path()).empty());
}

// A recording with the block-delivering microphone, killed: the recovered take's sound has no silent
// stretch as far as its sound track goes.
TEST_F(X11Recording, KilledTakeFromABlockSourceIsRecoveredWithoutSilence) {
  ASSERT_NO_FATAL_FAILURE(start_pulse());
  const fs::path output = dir_ / "killed_mic.mp4";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = klavora::testing::fork_bound_child([&] {
    dup2(out[1], 1);
    execl(KLAVORA_RECORDING_HELPER, KLAVORA_RECORDING_HELPER, output.c_str(), "microphone",
          static_cast<char*>(nullptr));
  });
  close(out[1]);
  ASSERT_GT(pid, 0);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  const bool started = line == "started\n";
  if (started) std::this_thread::sleep_for(7s);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "helper said: " << line;
  EXPECT_TRUE(klavora::testing::ended_as_asked(status, SIGKILL, "the recording helper", {}));

  auto interrupted = recovery::find_interrupted(dir_.path());
  ASSERT_EQ(interrupted.size(), 1u);
  auto recovered = recovery::recover_interrupted(dir_.path(), interrupted[0]);
  ASSERT_EQ(recovered.size(), 1u);
  auto sound = klavora::testing::decode_audio(recovered[0].path);
  ASSERT_TRUE(sound.has_value()) << sound.error();
  // The sound still waiting for its place when the process died is lost with it; what was written
  // has no gap.
  EXPECT_GE(sound->end_s() - sound->start_s, 2.5);
  auto silent = first_silent_window(*sound, sound->start_s, sound->end_s());
  EXPECT_FALSE(silent.has_value()) << "silent from " << *silent << " s of " << sound->end_s() << " s";
}

}  // namespace
}  // namespace klavora::capture::test
