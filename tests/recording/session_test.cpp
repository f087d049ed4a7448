// The recording session over a scripted segment recorder: the start, finish and state tables, joining on
// stop, names, microphones and the clock. Segment files are real short clips; joins are real.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_segment_recorder.h"
#include "klavora/capture/microphone_choice.h"
#include "klavora/media/probe.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/log_capture.h"
#include "recording/session.h"

namespace klavora::capture::test {
namespace {

namespace fs = std::filesystem;
using klavora::testing::LogCapture;
using recording::Event;
using recording::Failed;
using recording::Finished;
using recording::SegmentedRecording;
using recording::Started;
using recording::StreamError;
using recording::StreamStopped;
using State = SegmentedRecording::State;
using namespace std::chrono_literals;

constexpr recording::SessionLimits kLimits{300ms, 600ms};

std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!name.empty() && name[0] == '.') out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Polls until `condition` holds; false when it does not within a deadline that only bounds a hang.
bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RecordingSession : public ::testing::Test {
 protected:
  CaptureResult<std::unique_ptr<SegmentedRecording>> start(const RecordOptions& options = {}) {
    return SegmentedRecording::start(std::make_unique<FakeSegmentRecorder>(record_), DisplayTarget{1}, options, output_,
                                     kLimits);
  }
  std::unique_ptr<SegmentedRecording> started(const RecordOptions& options = {}) {
    auto session = start(options);
    EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().text());
    return session ? std::move(*session) : nullptr;
  }
  fs::path segment(int n) const { return dir_.path() / (".take.part" + std::to_string(n) + ".mp4"); }

  klavora::testing::TempDir dir_;
  fs::path output_ = dir_.path() / "take.mp4";
  std::shared_ptr<FakeRecord> record_ = std::make_shared<FakeRecord>();
  LogCapture logs_;
};

// --- Start -----------------------------------------------------------------------------------------

struct StartRow {
  const char* name;
  std::vector<Event> first;  // none: the recorder stays silent
  bool vanish = false;
  const char* error;  // empty: the start succeeds
  int stops;          // how often the session stopped the capture
};

class RecordingStartTable : public RecordingSession, public ::testing::WithParamInterface<StartRow> {};

TEST_P(RecordingStartTable, FirstEventDecides) {
  const StartRow& row = GetParam();
  SegmentScript script;
  script.start_events = row.first;
  script.vanish_after_start = row.vanish;
  record_->add(script);
  auto session = start();
  if (std::string(row.error).empty()) {
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ((*session)->state(), State::recording);
    EXPECT_FALSE((*session)->is_paused());
  } else {
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text(), row.error);
    // The file the recorder began stays for the recovery; nothing becomes the output.
    EXPECT_TRUE(fs::exists(segment(1)));
    EXPECT_FALSE(fs::exists(output_));
  }
  EXPECT_EQ(record_->stop_count(), row.stops);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordingStartTable,
    ::testing::Values(
        StartRow{"started", {Started{}}, false, "", 0},
        StartRow{"failed", {Failed{"encoder broke"}}, false, "recording failed: encoder broke", 1},
        StartRow{"stream_error", {StreamError{"grab failed"}}, false, "recording failed: grab failed", 1},
        StartRow{"finished", {Finished{}}, false, "recording failed: recorder finished before it started", 0},
        StartRow{"stopped_with_reason", {StreamStopped{"window closed"}}, false, "recording failed: window closed", 0},
        StartRow{"stopped_without_reason",
                 {StreamStopped{}},
                 false,
                 "recording failed: stream stopped before recording began",
                 0},
        StartRow{"silent", {}, false, "timed out waiting for recording start", 1},
        StartRow{"vanished", {}, true, "recording failed: recorder callbacks vanished", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingSession, RecorderRefusalIsReturnedUnchanged) {
  SegmentScript script;
  script.start_error = CaptureError::display_not_found(7);
  record_->add(script);
  auto session = start();
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().text(), "display 7 not found");
  EXPECT_TRUE(hidden_files(dir_.path()).empty());
}

TEST_F(RecordingSession, ExistingOutputIsRefusedAndKept) {
  klavora::testing::write_file(output_, "the user's file");
  auto session = start();
  ASSERT_FALSE(session.has_value());
  ASSERT_TRUE(session.error().cause().has_value());
  EXPECT_EQ(*session.error().cause(), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(klavora::testing::read_file(output_), "the user's file");
  EXPECT_TRUE(record_->seen().empty());
}

TEST_F(RecordingSession, SegmentsAreHiddenBesideTheOutputAndFolderIsMade) {
  output_ = dir_.path() / "new folder" / "My take.mp4";
  auto session = started();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->pause().has_value());
  ASSERT_TRUE(session->resume().has_value());
  auto seen = record_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, dir_.path() / "new folder" / ".My take.part1.mp4");
  EXPECT_EQ(seen[1].path, dir_.path() / "new folder" / ".My take.part2.mp4");
  EXPECT_EQ(seen[1].number, 2u);
}

TEST_F(RecordingSession, LeftoverSegmentFileIsNeverReplaced) {
  klavora::testing::write_file(segment(1), "left from before");
  auto session = started();
  ASSERT_TRUE(session);
  EXPECT_EQ(record_->seen().at(0).path, segment(2));
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(klavora::testing::read_file(segment(1)), "left from before");
  EXPECT_FALSE(fs::exists(segment(2)));
}

TEST_F(RecordingSession, FrameRateIsBoundedButLoggedAsGiven) {
  for (auto [fps, rate] : {std::pair{0u, 1u}, {120u, 60u}, {24u, 24u}}) {
    LogCapture logs;
    auto local = std::make_shared<FakeRecord>();
    RecordOptions options;
    options.fps = fps;
    auto session = SegmentedRecording::start(std::make_unique<FakeSegmentRecorder>(local), DisplayTarget{1}, options,
                                             dir_.path() / ("fps" + std::to_string(fps) + ".mp4"), kLimits);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(local->seen().at(0).frame_rate, rate);
    auto lines = logs.find(log::Level::debug, "segment started");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field("fps"), std::to_string(fps));
    EXPECT_EQ(lines[0].field("segment"), "1");
    EXPECT_EQ(lines[0].field("width"), "320");
  }
}

// --- Finish ----------------------------------------------------------------------------------------

struct FinishRow {
  const char* name;
  std::vector<Event> running;
  std::vector<Event> at_stop;
  bool vanish = false;
  std::optional<CaptureError> stop_error;
  SegmentScript::File file = SegmentScript::File::clip;
  const char* error;  // empty: the segment counts
  const char* log;    // a line the finish logs ("" for none)
  bool kept = false;  // with an error: what the file holds is kept as a segment all the same
};

class RecordingFinishTable : public RecordingSession, public ::testing::WithParamInterface<FinishRow> {};

TEST_P(RecordingFinishTable, PauseFinishesTheSegment) {
  const FinishRow& row = GetParam();
  SegmentScript script;
  script.running_events = row.running;
  script.stop_events = row.at_stop;
  script.vanish_after_stop = row.vanish;
  script.stop_error = row.stop_error;
  script.file = row.file;
  record_->add(script);
  auto session = started();
  ASSERT_TRUE(session);
  auto paused = session->pause();
  EXPECT_TRUE(session->is_paused());
  if (std::string(row.error).empty()) {
    ASSERT_TRUE(paused.has_value()) << paused.error().text();
    EXPECT_EQ(session->state(), State::paused);
    EXPECT_EQ(session->bytes_written(), fs::file_size(segment(1)));
    EXPECT_EQ(logs_.find(log::Level::debug, "segment finished").size(), 1u);
  } else {
    ASSERT_FALSE(paused.has_value());
    EXPECT_EQ(paused.error().text().rfind(row.error, 0), 0u) << paused.error().text();
    // Nothing records now, and the user can go on; what a failed writer wrote is kept when readable.
    EXPECT_EQ(session->state(), State::stalled);
    EXPECT_EQ(session->bytes_written(), row.kept ? fs::file_size(segment(1)) : 0u);
  }
  if (std::string(row.log).size() > 0) {
    bool found = false;
    for (const auto& e : logs_.all()) found |= e.message == row.log;
    EXPECT_TRUE(found) << row.log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordingFinishTable,
    ::testing::Values(FinishRow{"finished", {}, {Finished{}}, false, std::nullopt, SegmentScript::File::clip, "", ""},
                      FinishRow{"stream_error_mid_segment",
                                {StreamError{"grab hiccup"}},
                                {Finished{}},
                                false,
                                std::nullopt,
                                SegmentScript::File::clip,
                                "",
                                "stream error during stop"},
                      FinishRow{"other_events",
                                {},
                                {StreamStopped{}, Started{}, Finished{}},
                                false,
                                std::nullopt,
                                SegmentScript::File::clip,
                                "",
                                "event during stop"},
                      FinishRow{"no_finish_callback",
                                {},
                                {},
                                false,
                                std::nullopt,
                                SegmentScript::File::clip,
                                "",
                                "recorder gave no finish callback; trusting the file on disk"},
                      FinishRow{"callbacks_vanish",
                                {},
                                {},
                                true,
                                std::nullopt,
                                SegmentScript::File::clip,
                                "",
                                "recorder gave no finish callback; trusting the file on disk"},
                      FinishRow{"failure_mid_segment",
                                {Failed{"disk full"}},
                                {Finished{}},
                                false,
                                std::nullopt,
                                SegmentScript::File::clip,
                                "recording failed: disk full",
                                "segment cut short; keeping what was written",
                                true},
                      FinishRow{"failure_mid_segment_unreadable",
                                {Failed{"disk full"}},
                                {Finished{}},
                                false,
                                std::nullopt,
                                SegmentScript::File::junk,
                                "recording failed: disk full",
                                ""},
                      FinishRow{"failure_at_stop",
                                {},
                                {Failed{"muxer refused"}},
                                false,
                                std::nullopt,
                                SegmentScript::File::clip,
                                "recording failed: muxer refused",
                                "segment cut short; keeping what was written",
                                true},
                      FinishRow{"stop_refused",
                                {},
                                {Finished{}},
                                false,
                                CaptureError::capture("cannot stop"),
                                SegmentScript::File::clip,
                                "capture failed: cannot stop",
                                ""},
                      FinishRow{"empty_file",
                                {},
                                {Finished{}},
                                false,
                                std::nullopt,
                                SegmentScript::File::empty,
                                "recording failed: recorder wrote an empty segment",
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingSession, MissingSegmentFileIsAnIoError) {
  SegmentScript script;
  script.file = SegmentScript::File::none;
  record_->add(script);
  auto session = started();
  ASSERT_TRUE(session);
  auto paused = session->pause();
  ASSERT_FALSE(paused.has_value());
  EXPECT_TRUE(paused.error().is<CaptureError::Io>());
  EXPECT_EQ(session->state(), State::stalled);
}

// The recorder never confirms its finish and keeps reporting stream errors meanwhile: none of them is a
// reason to wait longer. The finish gives up at its one deadline while the errors still come (it stops
// listening, and the recorder's next report finds nobody), not once they stop.
TEST_F(RecordingSession, FinishWaitsOneDeadlineForTheWholeFinish) {
  std::thread reporting;
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{reporting};
  std::atomic<bool> outlasted{false};
  SegmentScript script;
  script.stop_events = {StreamError{"a"}, StreamError{"b"}};  // never a finish, sender kept
  script.after_stop = [&](recording::EventSender events) {
    reporting = std::thread([events, &outlasted] {
      // A report every 20 ms, for 20 s at most (many times the deadline: that bounds a hang only).
      const auto hang = std::chrono::steady_clock::now() + 20s;
      while (events.send(StreamError{"again"})) {
        if (std::chrono::steady_clock::now() > hang) {
          outlasted = true;
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  };
  record_->add(script);
  auto session = started();
  ASSERT_TRUE(session);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(session->pause().has_value());
  const auto waited = std::chrono::steady_clock::now() - begun;
  if (reporting.joinable()) reporting.join();
  EXPECT_FALSE(outlasted) << "the finish waited until the reports stopped";
  EXPECT_GE(waited, kLimits.finish_timeout);
  EXPECT_GE(logs_.find(log::Level::warn, "stream error during stop").size(), 2u);
  EXPECT_EQ(logs_.find(log::Level::warn, "recorder gave no finish callback; trusting the file on disk").size(), 1u);
}

// The state and the clock change the moment pause or resume is called; the segment work runs behind them
// in call order. Here the first segment's finish takes its whole deadline: a reader sees the pause at once,
// and a resume called meanwhile shows at once too, its segment starting after the finish, with its time 0
// at the resume's call.
TEST_F(RecordingSession, StateAndClockChangeAtTheCallAndTheSegmentWorkFollowsInOrder) {
  SegmentScript slow;
  slow.stop_events = {StreamError{"slow"}};  // never a finish: the finish waits its deadline
  record_->add(slow);
  const auto starting = std::chrono::steady_clock::now();
  auto session = started();
  const auto started_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(session);
  // At each change the listener notes whether the first segment's finish had already given up waiting
  // (it logs so when its deadline ran out).
  const std::string gave_up = "recorder gave no finish callback; trusting the file on disk";
  std::atomic<int> changes{0};
  std::vector<size_t> gave_up_at_change;  // written by the listener only, read after `changes` moved
  session->set_state_listener([&] {
    gave_up_at_change.push_back(logs_.find(log::Level::warn, gave_up).size());
    ++changes;
  });
  std::this_thread::sleep_for(100ms);

  const auto paused_at = std::chrono::steady_clock::now();
  std::thread pausing([&] { EXPECT_TRUE(session->pause().has_value()); });
  ASSERT_TRUE(wait_for([&] { return changes.load() >= 1; }));
  const auto pause_seen = std::chrono::steady_clock::now();
  ASSERT_EQ(changes.load(), 1);
  // The pause shows while its segment's finish is still waiting out its deadline.
  EXPECT_EQ(gave_up_at_change[0], 0u) << "the pause showed only after its segment's finish";
  EXPECT_TRUE(session->is_paused());
  // The clock stopped at the pause's call: what ran from the start to some moment between the call and
  // its showing.
  const auto frozen = session->elapsed();
  EXPECT_GE(frozen, paused_at - started_at);
  EXPECT_LE(frozen, pause_seen - starting);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(session->elapsed(), frozen);

  const auto resumed_at = std::chrono::steady_clock::now();
  std::thread resuming([&] { EXPECT_TRUE(session->resume().has_value()); });
  ASSERT_TRUE(wait_for([&] { return changes.load() >= 2; }));
  const auto resume_seen = std::chrono::steady_clock::now();
  ASSERT_EQ(changes.load(), 2);
  // The resume shows at once too, behind the pause's finish that is still waiting.
  EXPECT_EQ(gave_up_at_change[1], 0u) << "the resume showed only after the pause's finish";
  EXPECT_FALSE(session->is_paused());
  EXPECT_EQ(record_->seen().size(), 1u) << "the next segment started before the last one finished";
  pausing.join();
  resuming.join();
  EXPECT_GE(std::chrono::steady_clock::now() - paused_at, kLimits.finish_timeout);

  auto requests = record_->seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].origin.has_value());
  ASSERT_TRUE(requests[1].origin.has_value());
  // The next segment's time 0 is the resume's call, before its showing, not when the finish let it start.
  EXPECT_GE(*requests[1].origin, resumed_at);
  EXPECT_LE(*requests[1].origin, resume_seen);
  // The clock counts from the resume's call, not from when its segment was confirmed.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GE(session->elapsed(), frozen + (now - *requests[1].origin));
}

// --- States ----------------------------------------------------------------------------------------

// Drives a fresh session into `state`: recording; paused after one segment; stalled after a failed pause
// that followed one good segment.
std::unique_ptr<SegmentedRecording> into_state(State state, std::shared_ptr<FakeRecord> record,
                                               const fs::path& output) {
  record->add(SegmentScript{});
  if (state == State::stalled) {
    SegmentScript bad;
    bad.stop_events = {Failed{"writer died"}};
    bad.file = SegmentScript::File::junk;  // nothing readable to keep
    record->add(bad);
  }
  auto session =
      SegmentedRecording::start(std::make_unique<FakeSegmentRecorder>(record), DisplayTarget{1}, {}, output, kLimits);
  EXPECT_TRUE(session.has_value());
  if (!session) return nullptr;
  if (state == State::paused || state == State::stalled) {
    EXPECT_TRUE((*session)->pause().has_value());
  }
  if (state == State::stalled) {
    EXPECT_TRUE((*session)->resume().has_value());
    EXPECT_FALSE((*session)->pause().has_value());
  }
  EXPECT_EQ((*session)->state(), state);
  return std::move(*session);
}

struct StateRow {
  const char* name;
  State from;
  enum class Op { pause, resume, stop } op;
  State to;             // for stop: gone
  int new_requests;     // segments the operation starts
  int new_stops;        // segments the operation finishes
  int joined_segments;  // stop only
};

class RecordingStateTable : public RecordingSession, public ::testing::WithParamInterface<StateRow> {};

TEST_P(RecordingStateTable, Operation) {
  const StateRow& row = GetParam();
  auto session = into_state(row.from, record_, output_);
  ASSERT_TRUE(session);
  const size_t requests = record_->seen().size();
  const int stops = record_->stop_count();
  switch (row.op) {
    case StateRow::Op::pause: EXPECT_TRUE(session->pause().has_value()); break;
    case StateRow::Op::resume: EXPECT_TRUE(session->resume().has_value()); break;
    case StateRow::Op::stop: {
      LogCapture logs;
      auto result = session->stop();
      ASSERT_TRUE(result.has_value()) << result.error().text();
      auto joined = logs.find(log::Level::info, "segments joined (faststart)");
      ASSERT_EQ(joined.size(), 1u);
      EXPECT_EQ(joined[0].field("segments"), std::to_string(row.joined_segments));
      break;
    }
  }
  EXPECT_EQ(session->state(), row.to);
  EXPECT_EQ(session->is_paused(), row.to == State::paused || row.to == State::stalled);
  EXPECT_EQ(record_->seen().size() - requests, static_cast<size_t>(row.new_requests));
  EXPECT_EQ(record_->stop_count() - stops, row.new_stops);
}

using Op = StateRow::Op;
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordingStateTable,
    ::testing::Values(StateRow{"recording_pause", State::recording, Op::pause, State::paused, 0, 1, 0},
                      StateRow{"recording_resume", State::recording, Op::resume, State::recording, 0, 0, 0},
                      StateRow{"recording_stop", State::recording, Op::stop, State::gone, 0, 1, 1},
                      StateRow{"paused_pause", State::paused, Op::pause, State::paused, 0, 0, 0},
                      StateRow{"paused_resume", State::paused, Op::resume, State::recording, 1, 0, 0},
                      StateRow{"paused_stop", State::paused, Op::stop, State::gone, 0, 0, 1},
                      StateRow{"stalled_pause", State::stalled, Op::pause, State::stalled, 0, 0, 0},
                      StateRow{"stalled_resume", State::stalled, Op::resume, State::recording, 1, 0, 0},
                      StateRow{"stalled_stop", State::stalled, Op::stop, State::gone, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingSession, FailedResumeStaysPausedAndCanBeTriedAgain) {
  auto session = into_state(State::paused, record_, output_);
  ASSERT_TRUE(session);
  SegmentScript refused;
  refused.start_error = CaptureError::window_not_found(9);
  record_->add(refused);
  auto resumed = session->resume();
  ASSERT_FALSE(resumed.has_value());
  EXPECT_EQ(resumed.error().text(), "window 9 not found");
  EXPECT_EQ(session->state(), State::paused);
  ASSERT_TRUE(session->resume().has_value());
  EXPECT_EQ(session->state(), State::recording);
}

TEST_F(RecordingSession, StalledSessionKeepsTheFailedSegmentAndGoesOnInTheNext) {
  auto session = into_state(State::stalled, record_, output_);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->resume().has_value());
  // The failed segment 2 keeps its file; the new segment takes the next number.
  EXPECT_EQ(record_->seen().back().path, segment(3));
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_NEAR(seconds_of(result->duration), 1.0, 0.1);  // segments 1 and 3
  EXPECT_EQ(hidden_files(dir_.path()), std::vector<std::string>{".take.part2.mp4"});
}

// --- Stop ------------------------------------------------------------------------------------------

TEST_F(RecordingSession, StopJoinsInOrderAndDeletesTheSegments) {
  for (int luma : {50, 130, 210}) {
    SegmentScript s;
    s.clip_luma = luma;
    record_->add(s);
  }
  auto session = started();
  ASSERT_TRUE(session);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(session->pause().has_value());
    ASSERT_TRUE(session->resume().has_value());
  }
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->path, output_);
  EXPECT_EQ(result->width, 320u);
  EXPECT_EQ(result->height, 240u);
  EXPECT_EQ(result->bytes, fs::file_size(output_));
  EXPECT_NEAR(seconds_of(result->duration), 1.5, 0.1);
  EXPECT_TRUE(hidden_files(dir_.path()).empty());
  auto boxes = klavora::testing::top_level_boxes(output_);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  EXPECT_LT(moov, mdat);
  auto video = klavora::testing::decode_video(output_);
  ASSERT_TRUE(video.has_value());
  ASSERT_EQ(video->luma.size(), 45u);
  EXPECT_LT(video->luma[5], video->luma[20]);
  EXPECT_LT(video->luma[20], video->luma[40]);
}

TEST_F(RecordingSession, JoinFailureKeepsTheFirstSegmentWithItsOwnDuration) {
  SegmentScript first, odd, third;
  odd.clip_width = 160;  // a different format: the join refuses it
  odd.clip_height = 120;
  first.clip_frames = 15;
  odd.clip_frames = 30;
  third.clip_frames = 30;
  record_->add(first);
  record_->add(odd);
  record_->add(third);
  auto session = started();
  ASSERT_TRUE(session);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(session->pause().has_value());
    ASSERT_TRUE(session->resume().has_value());
  }
  const auto first_bytes = fs::file_size(segment(1));
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->bytes, first_bytes);
  EXPECT_NEAR(seconds_of(result->duration), 0.5, 0.05);  // the kept file, not all three
  EXPECT_EQ(hidden_files(dir_.path()), (std::vector<std::string>{".take.part2.mp4", ".take.part3.mp4"}));
  ASSERT_EQ(logs_.find(log::Level::warn, "join failed; keeping raw segments").size(), 1u);
  auto extra = logs_.find(log::Level::warn, "additional segments left next to the recording");
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(extra[0].field("extra"), "2");
}

TEST_F(RecordingSession, UnreadableKeptFileReportsItsRecordedLength) {
  SegmentScript junk, long_one;
  junk.file = SegmentScript::File::junk;
  long_one.clip_frames = 90;  // 3 s
  record_->add(junk);
  record_->add(long_one);
  const auto starting = std::chrono::steady_clock::now();
  auto session = started();
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(session->pause().has_value());
  const auto paused = std::chrono::steady_clock::now();
  ASSERT_TRUE(session->resume().has_value());
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(klavora::testing::read_file(output_), "this is not a video");
  // Its wall-clock length (the 0.1 s slept and what the calls around it took), not that plus the 3 s of
  // the second segment.
  EXPECT_GE(seconds_of(result->duration), 0.09);
  EXPECT_LE(result->duration, paused - starting);
}

TEST_F(RecordingSession, StopWithNothingFinished) {
  // The only segment failed to finish, and its file holds nothing readable.
  SegmentScript failing;
  failing.stop_events = {Failed{"gone"}};
  failing.file = SegmentScript::File::junk;
  record_->add(failing);
  auto session = started();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->pause().has_value());
  auto result = session->stop();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "recording failed: nothing was recorded");
  EXPECT_FALSE(fs::exists(output_));
}

// A writer that fails while the segment records (the disk filled up): the listener hears of it at once,
// and the stop keeps everything written, the failed segment's part included, joined into the output; the
// result says why the recording ended.
TEST_F(RecordingSession, AWriterFailureIsToldAtOnceAndTheStopKeepsWhatWasWritten) {
  const std::string reason = "cannot write .take.part2.mp4: No space left on device";
  record_->add(SegmentScript{});
  std::optional<recording::EventSender> writer;
  SegmentScript failing;
  failing.while_running = [&](recording::EventSender events) { writer = std::move(events); };
  record_->add(failing);
  auto session = started();
  ASSERT_TRUE(session);
  std::mutex told_mutex;
  std::vector<std::string> told;
  session->set_failure_listener([&](const std::string& text) {
    std::lock_guard lock(told_mutex);
    told.push_back(text);
  });
  ASSERT_TRUE(session->pause().has_value());
  ASSERT_TRUE(session->resume().has_value());
  ASSERT_TRUE(writer);
  {
    std::lock_guard lock(told_mutex);
    EXPECT_TRUE(told.empty());
  }

  // The writer fails while the segment records: the listener is told then, not at the next stop.
  writer->send(Failed{reason});
  {
    std::lock_guard lock(told_mutex);
    EXPECT_EQ(told, std::vector<std::string>{reason});
  }
  writer.reset();

  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->path, output_);
  EXPECT_EQ(result->cut_short, reason);
  // Both segments are in the output (two clips of 0.5 s), and no hidden file is left.
  EXPECT_NEAR(seconds_of(result->duration), 1.0, 0.15);
  EXPECT_NEAR(media::duration_seconds(output_).value_or(0), 1.0, 0.15);
  EXPECT_TRUE(hidden_files(dir_.path()).empty());
  EXPECT_EQ(session->state(), State::gone);
  std::lock_guard lock(told_mutex);
  EXPECT_EQ(told.size(), 1u) << "told once";
}

// A failure before the listener is set is told as soon as it is set; a failed last segment whose file
// holds nothing readable still leaves the earlier ones joined.
TEST_F(RecordingSession, AFailureBeforeTheListenerIsToldWhenItIsSetAndEarlierSegmentsSurvive) {
  record_->add(SegmentScript{});
  SegmentScript failing;
  failing.running_events = {Failed{"encoder crashed"}};
  failing.file = SegmentScript::File::junk;
  record_->add(failing);
  auto session = started();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->pause().has_value());
  ASSERT_TRUE(session->resume().has_value());
  std::vector<std::string> told;
  session->set_failure_listener([&](const std::string& text) { told.push_back(text); });
  EXPECT_EQ(told, std::vector<std::string>{"encoder crashed"});
  auto result = session->stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->cut_short, "encoder crashed");
  EXPECT_NEAR(media::duration_seconds(output_).value_or(0), 0.5, 0.1);
  // The unreadable part stays hidden beside the output, for the recovery to look at.
  EXPECT_EQ(hidden_files(dir_.path()), std::vector<std::string>{".take.part2.mp4"});
}

TEST_F(RecordingSession, OutputTakenDuringTheRecordingIsNotReplaced) {
  auto session = started();
  ASSERT_TRUE(session);
  klavora::testing::write_file(output_, "appeared meanwhile");
  auto result = session->stop();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(klavora::testing::read_file(output_), "appeared meanwhile");
  EXPECT_EQ(hidden_files(dir_.path()), std::vector<std::string>{".take.part1.mp4"});
}

TEST_F(RecordingSession, DroppedWithoutStopLeavesTheSegmentsForRecovery) {
  {
    auto session = started();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->pause().has_value());
    ASSERT_TRUE(session->resume().has_value());
  }
  EXPECT_EQ(hidden_files(dir_.path()), (std::vector<std::string>{".take.part1.mp4", ".take.part2.mp4"}));
  EXPECT_FALSE(fs::exists(output_));
}

// --- Clock and size ----------------------------------------------------------------------------------

TEST_F(RecordingSession, ElapsedCountsOnlyRecordedTime) {
  const auto starting = std::chrono::steady_clock::now();
  auto session = started();
  const auto started_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(50ms);
  EXPECT_GE(session->elapsed(), 50ms);
  const auto pausing = std::chrono::steady_clock::now();
  ASSERT_TRUE(session->pause().has_value());
  const auto paused_at = std::chrono::steady_clock::now();
  const auto paused = session->elapsed();
  // The time up to the pause's call, where the segment is cut (not the scripted clip's own length): from
  // the start to the call, each known to lie between the moments around it.
  EXPECT_GE(paused, pausing - started_at);
  EXPECT_LE(paused, paused_at - starting);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(session->elapsed(), paused);
  ASSERT_TRUE(session->resume().has_value());
  std::this_thread::sleep_for(20ms);
  EXPECT_GT(session->elapsed(), paused);
  const auto live_bytes = session->bytes_written();
  EXPECT_EQ(live_bytes, fs::file_size(segment(1)) + fs::file_size(segment(2)));
}

// --- Microphone ----------------------------------------------------------------------------------

TEST_F(RecordingSession, MicrophonePickedDuringTheRecordingIsUsedFromTheNextSegment) {
  record_->microphones = {"mic-a", "mic-b"};
  RecordOptions options;
  options.microphone = true;
  options.microphone_device_id = "mic-a";
  auto session = started(options);
  ASSERT_TRUE(session);
  choose_recording_microphone("mic-b");
  ASSERT_TRUE(session->pause().has_value());
  ASSERT_TRUE(session->resume().has_value());
  auto seen = record_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].options.microphone_device_id, "mic-a");
  EXPECT_EQ(seen[1].options.microphone_device_id, "mic-b");

  // A recording started after the pick takes its own options.
  auto local = std::make_shared<FakeRecord>();
  local->microphones = {"mic-a", "mic-b"};
  auto later = SegmentedRecording::start(std::make_unique<FakeSegmentRecorder>(local), DisplayTarget{1}, options,
                                         dir_.path() / "later.mp4", kLimits);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(local->seen().at(0).options.microphone_device_id, "mic-a");
}

TEST_F(RecordingSession, GoneMicrophoneFallsBackToTheDefault) {
  record_->microphones = {"mic-a"};
  RecordOptions options;
  options.microphone = true;
  options.microphone_device_id = "unplugged";
  auto session = started(options);
  ASSERT_TRUE(session);
  EXPECT_EQ(record_->seen().at(0).options.microphone_device_id, std::nullopt);
  auto warned = logs_.find(log::Level::warn, "chosen microphone is gone; using the default");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("device"), "unplugged");

  // With the microphone off the id is not even looked up.
  auto local = std::make_shared<FakeRecord>();
  options.microphone = false;
  auto quiet = SegmentedRecording::start(std::make_unique<FakeSegmentRecorder>(local), DisplayTarget{1}, options,
                                         dir_.path() / "quiet.mp4", kLimits);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(local->microphone_lookups, 0);
  EXPECT_EQ(local->seen().at(0).options.microphone_device_id, std::nullopt);
}

}  // namespace
}  // namespace klavora::capture::test
