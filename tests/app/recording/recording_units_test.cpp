// The recording control's smaller units: the clock's title, the analytics buckets, the record
// options, the capture announcement, and the pointer track's sampler and file.
#include <thread>

#include "klavora/testing/pulse_server.h"
#include "klavora/base/json.h"
#include "core/state/upload_queue.h"
#include "recording/announce.h"
#include "recording/record_options.h"
#include "recording/recording_clock.h"
#include "recording/stop.h"
#include "queue/failure.h"
#include "recording_fixture.h"

namespace fs = std::filesystem;

namespace klavora::rectest {
namespace {

using app::ClockIcon;

// ---- the clock's title ----

TEST(ClockTitle, MinutesAreNotWrappedAndSecondsAreTwoDigits) {
  struct Case {
    std::uint64_t secs;
    ClockIcon icon;
    const char* title;
  };
  const Case cases[] = {
      {0, ClockIcon::running, "\u25CF 00:00"},     {59, ClockIcon::running, "\u25CF 00:59"},
      {65, ClockIcon::paused, "\u23F8 01:05"},     {61 * 60 + 5, ClockIcon::running, "\u25CF 61:05"},
      {6000, ClockIcon::running, "\u25CF 100:00"}, {6000 + 59, ClockIcon::paused, "\u23F8 100:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::clock_title(c.secs, c.icon), c.title) << c.secs;
}

// ---- buckets ----

TEST(Buckets, EachBoundBelongsToTheBucketAboveIt) {
  const std::pair<double, const char*> durations[] = {
      {0, "<10s"},        {9.99, "<10s"}, {10, "10-30s"},  {29.999, "10-30s"}, {30, "30-60s"},
      {60, "1-2m"},       {120, "2-5m"},  {300, "5-10m"},  {599.9, "5-10m"},   {600, "10-30m"},
      {1799.9, "10-30m"}, {1800, "30m+"}, {86400, "30m+"},
  };
  for (const auto& [secs, bucket] : durations) EXPECT_EQ(app::duration_bucket(secs), bucket) << secs;
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "<1MB"},
      {1'048'575, "<1MB"},
      {1'048'576, "1-10MB"},
      {10'485'760, "10-100MB"},
      {104'857'600, "100-500MB"},
      {524'288'000, "500MB-1GB"},
      {1'073'741'823, "500MB-1GB"},
      {1'073'741'824, "1GB+"},
  };
  for (const auto& [bytes, bucket] : sizes) EXPECT_EQ(app::size_bucket(bytes), bucket) << bytes;
}

// ---- record options ----

class RecordOptions : public RecordingApp {};

TEST_F(RecordOptions, EachNameStoresItsValueAndOthersAreRefused) {
  struct Case {
    const char* name;
    bool value;
    std::function<bool(app::AppState&)> stored;
  };
  const Case cases[] = {
      {"trails", false, [](app::AppState& s) { return !s.trails.load(); }},
      {"highlight", true, [](app::AppState& s) { return s.highlight.load(); }},
      {"hide_notifications", false, [](app::AppState& s) { return !s.hide_notifications.load(); }},
      {"system_audio", true, [](app::AppState& s) { return s.record_options.get().system_audio; }},
      // The visible pointer cannot be switched off: false turns it on as well.
      {"show_cursor", false, [](app::AppState& s) { return s.record_options.get().show_cursor; }},
      {"microphone", false, [](app::AppState& s) { return !s.record_options.get().microphone; }},
  };
  state().record_options.with([](capture::RecordOptions& o) {
    o.show_cursor = false;
    o.microphone = true;
  });
  for (const auto& c : cases) {
    ASSERT_EQ(call("set_record_option", {{"name", c.name}, {"value", c.value}}), Json(nullptr)) << c.name;
    EXPECT_TRUE(c.stored(state())) << c.name;
    auto sent = named(events(), "app_record_option_set");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // The event carries the value that was passed, not the stored one.
    EXPECT_TRUE(same_value(sent[0].properties, Json{{"option", c.name}, {"on", c.value}})) << c.name;
  }

  const auto options = state().record_options.get();
  const bool trails = state().trails.load();
  for (const char* name : {"Trails", "bogus", "", "microphone "}) {
    auto answer = call("set_record_option", {{"name", name}, {"value", true}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), std::string("unknown option ") + name);
  }
  EXPECT_EQ(state().record_options.get(), options);
  EXPECT_EQ(state().trails.load(), trails);
  EXPECT_TRUE(events().empty());

  // Arguments of the wrong type never reach the body.
  auto wrong = call("set_record_option", {{"name", "trails"}, {"value", "yes"}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("invalid args `value` for command `set_record_option`"), std::string::npos)
      << wrong.error();
}

TEST_F(RecordOptions, WhileRecordingTheSessionGoesOnInANewSegment) {
  ASSERT_EQ(call("record_now"), Json(nullptr));
  events();
  // The option is stored even when the session cannot switch segments; nothing is reported then.
  backend().fail_next(capture::testing::ScriptedBackend::Operation::resume,
                      capture::CaptureError::recording("no new segment"));
  auto answer = call("set_record_option", {{"name", "system_audio"}, {"value", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "recording failed: no new segment");
  EXPECT_TRUE(state().record_options.get().system_audio);
  EXPECT_TRUE(named(events(), "app_record_option_set").empty());

  // The session keeps the options it started with.
  EXPECT_FALSE(backend().recordings()[0].options.system_audio);
}

TEST_F(RecordOptions, TheMicrophoneNeedsASoundServer) {
  // No sound server: access is off, the option stays off, and the state is broadcast.
  setenv("PULSE_SERVER", (dir() / "no-such-socket").c_str(), 1);
  const auto broadcasts = state_broadcasts();
  auto refused = call("set_record_option", {{"name", "microphone"}, {"value", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app::kMicrophoneOff);
  EXPECT_FALSE(state().record_options.get().microphone);
  EXPECT_GT(state_broadcasts(), broadcasts);
  EXPECT_TRUE(named(events(), "app_record_option_set").empty());

  testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  pulse.export_env();
  ASSERT_EQ(call("set_record_option", {{"name", "microphone"}, {"value", true}}), Json(nullptr));
  EXPECT_TRUE(state().record_options.get().microphone);
  unsetenv("PULSE_SERVER");
}

// ---- the announcement ----

class Announce : public RecordingApp {
 protected:
  app::CaptureItem item() {
    app::CaptureItem i;
    i.id = "v18bcfe56800";
    i.path = dir() / "Recording 2026-01-01 at 10.00.00.mp4";
    i.file_name = i.path.filename().string();
    i.created_at_ms = 1'700'000'000'000;
    i.duration_secs = 3.0;
    i.bytes = 10;
    testing::write_file(i.path, "0123456789");
    return i;
  }
  bool queued(const std::string& id) {
    std::lock_guard lock(state().queue->mutex);
    for (const auto& e : state().queue->queue.entries)
      if (e.id == id) return true;
    return false;
  }
};

TEST_F(Announce, TheNoticeFollowsUploadAndSignIn) {
  struct Case {
    bool auto_upload, signed_in, progress;
    bool copied;
    const char* title;
    const char* body;
    bool progress_notice;
  };
  const Case cases[] = {
      {true, true, true, false, "Uploading", "", true},
      {true, true, false, false, "Uploading", "The link will be copied to your clipboard when ready", false},
      {true, false, true, true, "Recording saved", "Path copied", false},
      {false, true, true, true, "Recording saved", "Path copied", false},
      {false, false, false, true, "Recording saved", "Path copied", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    change_settings([&](app::Settings& s) {
      s.auto_upload = c.auto_upload;
      s.upload_progress = c.progress;
    });
    if (c.signed_in) state().tokens.set(app::Tokens{"access", "refresh", std::nullopt, 1, "user-1"});
    else state().tokens.set(std::nullopt);
    {
      std::lock_guard lock(state().queue->mutex);
      state().queue->queue.entries.clear();
    }
    const auto copies = clipboard().size();
    const auto notices = hud_events().size();
    auto i = item();

    app::announce_capture(app(), i, "Recording saved", "Path copied");

    EXPECT_EQ(queued(i.id), c.auto_upload);
    if (c.copied) {
      ASSERT_EQ(clipboard().size(), copies + 1);
      EXPECT_EQ(clipboard().back(), i.path.string());
    } else {
      EXPECT_EQ(clipboard().size(), copies);
    }
    auto huds = hud_events();
    ASSERT_EQ(huds.size(), notices + 1);
    EXPECT_EQ(huds.back()["title"], c.title);
    EXPECT_EQ(huds.back()["body"], c.body);
    EXPECT_EQ(huds.back()["item_id"], i.id);
    EXPECT_EQ(huds.back()["progress"], c.progress_notice);
  }
}

// Signed out, the path is copied and the capture then uploaded without an account: the path must be
// on the clipboard before the upload worker can see the capture, or an upload that ends first has its
// link written over by the path. The queue is held shut while the capture is announced.
TEST_F(Announce, SignedOutThePathIsCopiedBeforeTheCaptureIsQueued) {
  change_settings([](app::Settings& s) { s.auto_upload = true; });
  state().tokens.set(std::nullopt);
  const auto i = item();
  std::thread announcing;
  bool copied_first = false;
  {
    std::unique_lock queue_shut(state().queue->mutex);
    announcing = std::thread([&] { app::announce_capture(app(), i, "Recording saved", "Path copied"); });
    copied_first = eventually([&] { return !clipboard().empty() && clipboard().back() == i.path.string(); }, 10s);
  }
  announcing.join();
  EXPECT_TRUE(copied_first) << "the capture was queued before its path was copied";
  EXPECT_TRUE(queued(i.id));
  ASSERT_FALSE(hud_events().empty());
  EXPECT_EQ(hud_events().back()["title"], "Recording saved");
}

TEST_F(Announce, TheShortUploadHintHidesSoonAndTheProgressNoticeStays) {
  change_settings([](app::Settings& s) { s.auto_upload = true; });
  state().tokens.set(app::Tokens{"access", "refresh", std::nullopt, 1, "user-1"});
  app::announce_capture(app(), item(), "Recording saved", "Path copied");
  ASSERT_EQ(shell().window_visible("hud"), true);
  EXPECT_TRUE(eventually([&] { return shell().window_visible("hud").value_or(false) == false; }, 10s));

  change_settings([](app::Settings& s) { s.upload_progress = true; });
  app::announce_capture(app(), item(), "Recording saved", "Path copied");
  ASSERT_EQ(shell().window_visible("hud"), true);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(shell().window_visible("hud"), true);
}

// ---- the pointer track ----

app::PointerState at(double x, double y, bool down = false) { return {x, y, down}; }

struct SamplerRun {
  std::atomic<bool> stop{false};
  const app::TrackClock clock;
  app::CursorTrack::Samples samples;
  std::thread thread;

  explicit SamplerRun(app::TrackArea area, const app::IgnoredAreas* ignored = nullptr) {
    thread = std::thread([this, area, ignored] {
      struct Source final : app::PointerSource {
        std::optional<app::PointerState> read() override { return pointer().read(); }
      } source;
      app::run_sampler(area, stop, clock, samples, &source, ignored);
    });
  }
  // Lets the sampler take every queued reading (and one more), then stops it.
  app::Track finish() {
    const auto reads = pointer().reads();
    EXPECT_TRUE(eventually([&] { return pointer().drained() && pointer().reads() > reads + 1; }));
    stop = true;
    thread.join();
    return samples.track;
  }
};

std::vector<std::int64_t> positions(const std::vector<std::int64_t>& flat) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i + 2 < flat.size(); i += 3) {
    out.push_back(flat[i + 1]);
    out.push_back(flat[i + 2]);
  }
  return out;
}

std::vector<std::int64_t> times(const std::vector<std::int64_t>& flat, std::size_t stride) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < flat.size(); i += stride) out.push_back(flat[i]);
  return out;
}

TEST(PointerSampler, EdgesAreInsideAndScaleToZeroAndTenThousand) {
  pointer().set(std::nullopt);
  pointer().queue({at(100, 50), at(300, 150), at(300, 150), at(200, 100), at(300.02, 100), at(150.02, 75.01)});
  SamplerRun run({100, 50, 200, 100});
  app::Track track = run.finish();
  // A resting pointer adds nothing; leaving past the right edge is an exit.
  EXPECT_EQ(positions(track.pts), (std::vector<std::int64_t>{0, 0, 10000, 10000, 5000, 5000, 2501, 2501}));
  EXPECT_EQ(track.exits.size(), 1u);
  EXPECT_TRUE(track.clicks.empty());
  auto t = times(track.pts, 3);
  EXPECT_GE(t.front(), 11);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  ASSERT_FALSE(track.exits.empty());
  EXPECT_GE(track.exits[0], t[2]);
  EXPECT_LE(track.exits[0], t[3]);
}

TEST(PointerSampler, APressCountsOnlyWhenItBeginsInside) {
  pointer().set(std::nullopt);
  pointer().queue({
      at(10, 10, true),
      at(150, 100, true),
      at(150, 100, false),  // pressed outside, dragged in: no click
      at(160, 100, true),
      at(170, 100, true),
      at(170, 100, true),  // pressed inside and held: one click
      at(170, 100, false),
      at(5, 5, false),
      at(180, 100, false),
  });
  SamplerRun run({100, 50, 200, 100});
  app::Track track = run.finish();
  ASSERT_EQ(track.clicks.size(), 3u);
  EXPECT_EQ(track.clicks[1], 3000);
  EXPECT_EQ(track.clicks[2], 5000);
  EXPECT_EQ(track.exits.size(), 1u);
}

TEST(PointerSampler, TheIgnoredRectanglesCountAsOutside) {
  pointer().set(std::nullopt);
  app::IgnoredAreas ignored;
  ignored.set({capture::Region{180, 80, 40, 40}});
  pointer().queue({at(150, 100), at(200, 100), at(250, 100)});
  SamplerRun run({100, 50, 200, 100}, &ignored);
  app::Track track = run.finish();
  EXPECT_EQ(positions(track.pts), (std::vector<std::int64_t>{2500, 5000, 7500, 5000}));
  EXPECT_EQ(track.exits.size(), 1u);
}

TEST(PointerSampler, AnAreaOfOnePointOrLessTakesNoSample) {
  for (app::TrackArea area :
       {app::TrackArea{0, 0, 1, 500}, app::TrackArea{0, 0, 500, 1}, app::TrackArea{0, 0, std::nan(""), 500}}) {
    pointer().set(at(0.5, 0.5));
    std::atomic<bool> stop{false};
    const app::TrackClock clock;
    app::CursorTrack::Samples samples;
    struct Source final : app::PointerSource {
      std::optional<app::PointerState> read() override { return pointer().read(); }
    } source;
    app::run_sampler(area, stop, clock, samples, &source);  // returns at once
    EXPECT_TRUE(samples.track.pts.empty());
  }
}

// The track's clock runs on a time the test sets: each reading of the pointer takes 10 ms. A pause and
// a resume five seconds later both fall between two ticks of the sampler, which never ran while paused
// (as on a busy machine): the stroke still ends at the pause, and the paused time is not counted.
TEST(PointerSampler, APauseTheSamplerNeverSawEndsTheStrokeAndIsNotCounted) {
  std::atomic<std::int64_t> now_ms{0};
  const auto base = std::chrono::steady_clock::now();
  app::TrackClock clock([&] { return base + std::chrono::milliseconds(now_ms.load()); });
  struct Source final : app::PointerSource {
    app::TrackClock& clock;
    std::atomic<std::int64_t>& now_ms;
    std::atomic<int> reads{0};
    Source(app::TrackClock& c, std::atomic<std::int64_t>& n) : clock(c), now_ms(n) {}
    std::optional<app::PointerState> read() override {
      const int n = ++reads;
      if (n > 5) return std::nullopt;  // the script is over: no more samples
      now_ms += 10;
      if (n == 3) {  // right after the third reading, between two ticks
        clock.set_paused(true);
        now_ms += 5000;
        clock.set_paused(false);
      }
      return app::PointerState{100.0 + 20 * n, 100, false};
    }
  } source(clock, now_ms);
  std::atomic<bool> stop{false};
  app::CursorTrack::Samples samples;
  std::thread sampler([&] { app::run_sampler({100, 50, 200, 100}, stop, clock, samples, &source); });
  EXPECT_TRUE(eventually([&] { return source.reads.load() > 6; }));
  stop = true;
  sampler.join();
  // Each tick reads the clock before the pointer: times 0, 10, 20, then 30 at the pause, and the next tick
  // five paused seconds later still at 30.
  EXPECT_EQ(times(samples.track.pts, 3), (std::vector<std::int64_t>{0, 10, 20, 30, 40}));
  EXPECT_EQ(positions(samples.track.pts),
            (std::vector<std::int64_t>{1000, 5000, 2000, 5000, 3000, 5000, 4000, 5000, 5000, 5000}));
  EXPECT_EQ(samples.track.exits, (std::vector<std::int64_t>{30}));
  EXPECT_FALSE(clock.paused());
}

TEST(PointerTrackFile, IsCompactWithItsKeysInOrder) {
  app::Track track;
  track.pts = {11, 5000, 5000, 23, 5003, 4998, 1498, 9990, 5000};
  track.exits = {1520};
  EXPECT_EQ(app::track_json(track, true, false),
            R"({"clicks":[],"exits":[1520],"pts":[11,5000,5000,23,5003,4998,1498,9990,5000],)"
            R"("show":{"highlight":false,"trails":true},"v":1})");
  EXPECT_EQ(app::round_sample(2.5), 3);
  EXPECT_EQ(app::round_sample(-2.5), -3);
  EXPECT_EQ(app::round_sample(std::nan("")), 0);
  EXPECT_EQ(app::round_sample(1e300), std::numeric_limits<std::int64_t>::max());
}

class PointerTrack : public RecordingApp {};

TEST_F(PointerTrack, ARecordingWritesItsTrackBesideTheThumbnailsWithoutThePause) {
  state().trails.store(true);
  state().highlight.store(true);
  pointer().set(at(720, 450));
  const auto reads_before = pointer().reads();
  ASSERT_EQ(call("record_now"), Json(nullptr));
  // Moving inside, a press at the bottom right corner, then a pause while inside.
  ASSERT_TRUE(eventually([&] { return pointer().reads() > reads_before + 3; }));
  pointer().queue({at(360, 225), at(1440, 900, true), at(1440, 900, false)});
  ASSERT_TRUE(eventually([] { return pointer().drained(); }));
  // One more reading: the tick that took the last queued one has stored it.
  const auto drained_at = pointer().reads();
  ASSERT_TRUE(eventually([&] { return pointer().reads() > drained_at; }));
  ASSERT_EQ(call("pause_recording"), Json(nullptr));
  const auto reads_paused = pointer().reads();
  std::this_thread::sleep_for(1500ms);  // the pause's length, which the track must leave out
  const auto resuming = std::chrono::steady_clock::now();
  ASSERT_EQ(call("resume_recording"), Json(nullptr));
  // A paused tick reads nothing, and at most one tick that read the clock before the pause reads the
  // pointer after it: the second reading since the pause is by a tick after the resume.
  ASSERT_TRUE(eventually([&] { return pointer().reads() > reads_paused + 1; }));
  const auto first_tick_within =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resuming).count();
  const auto reads = pointer().reads();
  ASSERT_TRUE(eventually([&] { return pointer().reads() > reads + 3; }));
  auto item = call("stop_recording");
  ASSERT_TRUE(item) << item.error();

  const fs::path file = state().data_dir / "cursor" / ((*item)["id"].get<std::string>() + ".json");
  ASSERT_TRUE(fs::exists(file));
  const std::string text = testing::read_file(file);
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos) << text;
  auto doc = json::parse_strict(text);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clicks", "exits", "pts", "show", "v"}));
  EXPECT_EQ((*doc)["show"].dump(), R"({"highlight":true,"trails":true})");
  EXPECT_EQ((*doc)["v"], 1);

  std::vector<std::int64_t> pts = (*doc)["pts"].get<std::vector<std::int64_t>>();
  std::vector<std::int64_t> clicks = (*doc)["clicks"].get<std::vector<std::int64_t>>();
  std::vector<std::int64_t> exits = (*doc)["exits"].get<std::vector<std::int64_t>>();
  // Positions: the centre, a quarter, the corner, and the corner again after the pause.
  EXPECT_EQ(positions(pts), (std::vector<std::int64_t>{5000, 5000, 2500, 2500, 10000, 10000, 10000, 10000}));
  EXPECT_EQ(clicks, (std::vector<std::int64_t>{clicks.empty() ? 0 : clicks[0], 10000, 10000}));
  ASSERT_EQ(exits.size(), 1u);  // the pause, while inside
  auto t = times(pts, 3);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  // The time goes on from the pause: between the pause and the first sample after it, only the time
  // from the resume to that sample's tick counts, not the paused second and a half.
  EXPECT_GE(t[3], exits[0]);
  EXPECT_LE(t[3] - exits[0], first_tick_within + 1);
}

// The track's area is in the space the pointer and the teleprompter's frame are read in: desktop points
// from the main display's corner, also when the main display is not at the X root's corner.
TEST_F(PointerTrack, TheAreaMeasuresFromTheMainDisplayWhereverItLies) {
  capture::DisplayInfo left;
  left.id = 1;
  left.width = 600;
  left.height = 900;
  capture::DisplayInfo main;
  main.id = 2;
  main.x = 600;
  main.width = 1000;
  main.height = 900;
  main.is_main = true;
  backend().set_displays({left, main});
  struct Case {
    const char* name;
    capture::CaptureTarget target;
    app::TrackArea want;
  } cases[] = {
      {"the main display", capture::DisplayTarget{2}, {0, 0, 1000, 900}},
      {"the display left of it", capture::DisplayTarget{1}, {-600, 0, 600, 900}},
      {"an area of the main display", capture::RegionTarget{2, {200, 300, 300, 200}}, {200, 300, 300, 200}},
  };
  for (const auto& c : cases) {
    auto area = app::trail_area(state(), c.target);
    ASSERT_TRUE(area) << c.name;
    EXPECT_EQ(std::vector<double>({area->x, area->y, area->width, area->height}),
              std::vector<double>({c.want.x, c.want.y, c.want.width, c.want.height}))
        << c.name;
  }
}

TEST_F(PointerTrack, NoFileWithoutTheEffectsOrWithoutTwoPositions) {
  struct Case {
    bool trails, highlight;
    std::optional<app::PointerState> pointer;
  };
  const Case cases[] = {
      {false, false, at(100, 100)},  // both effects off
      {true, false, at(-50, -50)},   // never inside
      {false, true, at(100, 100)},   // one resting position only
      {true, true, std::nullopt},    // the pointer cannot be read
  };
  for (const auto& c : cases) {
    state().trails.store(c.trails);
    state().highlight.store(c.highlight);
    pointer().set(c.pointer);
    ASSERT_EQ(call("record_now"), Json(nullptr));
    const auto reads = pointer().reads();
    if (c.trails || c.highlight) {
      ASSERT_TRUE(eventually([&] { return pointer().reads() > reads + 5; }));
    }
    ASSERT_TRUE(call("stop_recording"));
  }
  EXPECT_FALSE(fs::exists(state().data_dir / "cursor"));
}

}  // namespace
}  // namespace klavora::rectest
