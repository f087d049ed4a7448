// Recording through the dispatcher with the scripted capture backend: start, pause, resume, stop and
// restart, the item and analytics they make, the state snapshot's recording entry, the clock in the
// tray, the record toggle, and two starts at once.
#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "core/capture_actions.h"
#include "core/ops.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "library/capture_index.h"
#include "recording/recording_clock.h"
#include "recording/recording_windows.h"
#include "recording/start.h"
#include "recording_fixture.h"

namespace fs = std::filesystem;

namespace klavora::rectest {
namespace {

using capture::testing::ScriptedBackend;

const Json kIdle = Json::parse(R"({"active":false,"paused":false,"elapsed_ms":0,"started_at_ms":null})");

std::uint64_t hex_value(const std::string& hex) { return std::stoull(hex, nullptr, 16); }

class RecordingFlow : public RecordingApp {
 protected:
  // Files in the user's Trash (the shared HOME's).
  static std::size_t trash_entries() {
    const fs::path files = shared_home().data_home() / "Trash" / "files";
    std::error_code ec;
    if (!fs::exists(files, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(files), fs::directory_iterator()));
  }
};

TEST_F(RecordingFlow, RecordNowPauseResumeStopMakesTheItemAndItsAnalytics) {
  state().record_brand_id.set("brand-7");
  backend().set_recording_duration(std::chrono::seconds(10));  // exactly on the "10-30s" bound
  backend().set_recording_bytes(std::string(1'048'576, 'x'));  // exactly on the "1-10MB" bound
  EXPECT_EQ(recording_status(), kIdle);

  const std::uint64_t before = app::now_ms();
  ASSERT_EQ(call("record_now"), Json(nullptr));

  // The whole main display, into a fresh "Recording <date> at <time>.mp4" of the recordings folder.
  auto recordings = backend().recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].target, capture::CaptureTarget(capture::DisplayTarget{1}));
  EXPECT_EQ(recordings[0].output.parent_path(), movies());
  EXPECT_TRUE(std::regex_match(recordings[0].output.filename().string(),
                               std::regex(R"(Recording \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.mp4)")))
      << recordings[0].output;

  // Running: active, counting, with its start time.
  Json running = recording_status();
  EXPECT_EQ(running["active"], true);
  EXPECT_EQ(running["paused"], false);
  ASSERT_TRUE(running["started_at_ms"].is_number_unsigned());
  const std::uint64_t started = running["started_at_ms"].get<std::uint64_t>();
  EXPECT_GE(started, before);
  EXPECT_TRUE(eventually([&] { return recording_status()["elapsed_ms"].get<std::uint64_t>() >= 300; }));
  EXPECT_EQ(tray_titles().front(), "\u25CF 00:00");

  // Paused: still active, the elapsed time stands still.
  ASSERT_EQ(call("pause_recording"), Json(nullptr));
  Json paused = recording_status();
  EXPECT_EQ(paused["active"], true);
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(paused["started_at_ms"], started);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recording_status()["elapsed_ms"], paused["elapsed_ms"]);
  EXPECT_TRUE(eventually([&] {
    auto titles = tray_titles();
    return titles.back().rfind("\u23F8 ", 0) == 0;
  })) << "the tray clock never showed the pause sign";

  ASSERT_EQ(call("resume_recording"), Json(nullptr));
  EXPECT_EQ(recording_status()["paused"], false);

  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped) << stopped.error();
  const Json& item = *stopped;
  const std::uint64_t after = app::now_ms();

  // The item: "v" + the stop time in hex, created at the start, the engine's duration and size.
  const std::string id = item["id"].get<std::string>();
  ASSERT_TRUE(std::regex_match(id, std::regex("v[1-9a-f][0-9a-f]*"))) << id;
  EXPECT_GE(hex_value(id.substr(1)), started);
  EXPECT_LE(hex_value(id.substr(1)), after);
  EXPECT_EQ(item["kind"], "video");
  EXPECT_EQ(item["path"], recordings[0].output.string());
  EXPECT_EQ(item["file_name"], recordings[0].output.filename().string());
  EXPECT_EQ(item["created_at_ms"], started);
  EXPECT_EQ(item["duration_secs"], 10.0);
  EXPECT_EQ(item["bytes"], 1'048'576);
  EXPECT_EQ(item["width"], 1920);
  EXPECT_EQ(item["height"], 1200);
  EXPECT_EQ(item["brand_id"], "brand-7");
  EXPECT_EQ(item["share_url"], nullptr);
  EXPECT_EQ(item["on_disk"], true);

  // It is first in the library and in captures.json; idle again.
  auto saved = app::library::decode_index(testing::read_file(state().captures_path));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].id, id);
  EXPECT_EQ((*saved)[0].created_at_ms, started);
  EXPECT_EQ(recording_status(), kIdle);

  // Signed out, no automatic upload: the path is on the clipboard and the notice says so.
  EXPECT_EQ(clipboard(), std::vector<std::string>{recordings[0].output.string()});
  auto huds = hud_events();
  ASSERT_FALSE(huds.empty());
  EXPECT_EQ(huds.back()["title"], "Recording saved");
  EXPECT_EQ(huds.back()["body"], "Path copied to your clipboard \u00B7 click to open");
  EXPECT_EQ(huds.back()["item_id"], id);

  auto sent = events();
  auto started_events = named(sent, "app_recording_started");
  ASSERT_EQ(started_events.size(), 1u);
  EXPECT_TRUE(same_value(started_events[0].properties,
                         Json::parse(R"({"mode":"screen","camera":false,"mic":false,"system_audio":false,
                                         "trails":true,"highlight":false,"hide_notifications":true,"fps":30})")))
      << started_events[0].properties;
  ASSERT_EQ(named(sent, "app_recording_paused").size(), 1u);
  EXPECT_EQ(named(sent, "app_recording_paused")[0].properties, Json::parse(R"({"mode":"screen"})"));
  ASSERT_EQ(named(sent, "app_recording_resumed").size(), 1u);
  auto stopped_events = named(sent, "app_recording_stopped");
  ASSERT_EQ(stopped_events.size(), 1u);
  EXPECT_TRUE(same_value(stopped_events[0].properties,
                         Json::parse(R"({"mode":"screen","duration":"10-30s","camera":false,"mic":false,
                                         "system_audio":false,"pauses":1,"size":"1-10MB"})")))
      << stopped_events[0].properties;

  ASSERT_EQ(logs.find("recording started").size(), 1u);
  EXPECT_EQ(logs.find("recording started")[0].field("target"), capture::debug(recordings[0].target));
  ASSERT_EQ(logs.find("recording saved").size(), 1u);
  EXPECT_EQ(logs.find("recording saved")[0].field("path"), recordings[0].output.string());
}

TEST_F(RecordingFlow, BucketsJustBelowTheirBoundsAndAPausedStop) {
  backend().set_recording_duration(std::chrono::milliseconds(9990));
  backend().set_recording_bytes(std::string(1'048'575, 'x'));
  ASSERT_EQ(call("record_now"), Json(nullptr));
  ASSERT_EQ(call("pause_recording"), Json(nullptr));
  ASSERT_EQ(call("pause_recording"), Json(nullptr));  // accepted again: counted again
  auto item = call("stop_recording");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ((*item)["duration_secs"], 9.99);
  auto stopped = named(events(), "app_recording_stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].properties["duration"], "<10s");
  EXPECT_EQ(stopped[0].properties["size"], "<1MB");
  EXPECT_EQ(stopped[0].properties["pauses"], 2);
}

TEST_F(RecordingFlow, WithoutARecordingPauseResumeStopAndRestartAnswerNotRecording) {
  state().camera_on.store(true);
  state().record_region.set(capture::Region{1, 2, 3, 4});
  ASSERT_TRUE(shell().create_window({.label = "toolbar"}));
  ASSERT_TRUE(shell().create_window({.label = "camera"}));
  for (const char* command : {"pause_recording", "resume_recording", "stop_recording", "restart_recording"}) {
    auto answer = call(command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "not recording") << command;
  }
  // The stop closed the windows, forgot the area and turned the camera off all the same.
  EXPECT_FALSE(has_window("toolbar"));
  EXPECT_FALSE(has_window("camera"));
  EXPECT_FALSE(state().record_region.get());
  EXPECT_FALSE(state().camera_on.load());
  auto sent = events();
  EXPECT_TRUE(named(sent, "app_recording_paused").empty());
  EXPECT_TRUE(named(sent, "app_recording_stopped").empty());
}

TEST_F(RecordingFlow, AFailingSessionCallChangesNothing) {
  ASSERT_EQ(call("record_now"), Json(nullptr));
  events();
  const auto broadcasts = state_broadcasts();
  backend().fail_next(ScriptedBackend::Operation::pause, capture::CaptureError::recording("segment would not close"));
  auto answer = call("pause_recording");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "recording failed: segment would not close");
  EXPECT_EQ(recording_status()["paused"], false);
  EXPECT_TRUE(named(events(), "app_recording_paused").empty());
  // Only the clock may have broadcast meanwhile; the failed pause did not.
  EXPECT_LE(state_broadcasts() - broadcasts, 2u);

  backend().fail_next(ScriptedBackend::Operation::stop, capture::CaptureError::recording("join failed"));
  auto stopped = call("stop_recording");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "recording failed: join failed");
  EXPECT_TRUE(state().items.get().empty());
  EXPECT_EQ(recording_status(), kIdle);
  EXPECT_FALSE(fs::exists(state().data_dir / "cursor"));
}

// A recording that can no longer be written (its disk filled up) ends by itself at once, as a stop would:
// the clock goes, what was written is in the library, and a notice says why.
TEST_F(RecordingFlow, ARecordingThatCannotBeWrittenEndsAtOnceKeepsWhatWasWrittenAndSaysWhy) {
  const std::string reason = "cannot write " + (movies() / ".take.part1.mp4").string() + ": No space left on device";
  ASSERT_EQ(call("record_now"), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return !tray_titles().empty() && !tray_titles().back().empty(); }));
  events();

  backend().break_recording(reason);
  ASSERT_TRUE(eventually([&] { return !state().items.get().empty(); })) << "the recording ran on";
  EXPECT_EQ(recording_status(), kIdle);
  EXPECT_TRUE(eventually([&] { return !tray_titles().empty() && tray_titles().back().empty(); }));
  EXPECT_FALSE(has_window("toolbar"));

  // What was written is the library's newest item, and in captures.json.
  const app::CaptureItem item = state().items.get().front();
  EXPECT_EQ(item.path, backend().recordings().at(0).output);
  EXPECT_TRUE(fs::exists(item.path));
  ASSERT_TRUE(eventually([&] {
    auto text = files::read_all(state().captures_path);
    if (!text) return false;
    auto stored = app::library::decode_index(*text);
    return stored && stored->size() == 1 && stored->front().id == item.id;
  })) << files::read_all(state().captures_path).value_or("(no captures.json)");

  // The notice says why, the reason first; the log has the whole text.
  ASSERT_TRUE(eventually([&] {
    auto huds = hud_events();
    return !huds.empty() && huds.back()["title"] == "Recording stopped";
  }));
  const Json notice = hud_events().back();
  EXPECT_EQ(notice["body"], "No space left on device \u00B7 what was recorded until then is saved");
  EXPECT_EQ(notice["item_id"], item.id);
  auto logged = logs.find(log::Level::warn, "recording ended early");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("reason"), reason);
  EXPECT_EQ(named(events(), "app_recording_stopped").size(), 1u);

  // A user's stop that comes afterwards finds nothing to stop.
  auto again = call("stop_recording");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "not recording");
}

TEST_F(RecordingFlow, WithoutThePermissionNothingRecords) {
  backend().set_permission(capture::PermissionStatus::denied);
  auto answer = call("record_now");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), capture::permission_needed_text());
  EXPECT_EQ(backend().permission_requests(), 1);
  EXPECT_TRUE(backend().recordings().empty());
  EXPECT_EQ(recording_status(), kIdle);
  EXPECT_TRUE(tray_titles().empty());

  auto start = call("start_recording");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), capture::permission_needed_text());
  EXPECT_EQ(backend().permission_requests(), 2);
}

TEST_F(RecordingFlow, AnEngineThatWillNotStartLeavesNoFileBehind) {
  ASSERT_TRUE(shell().create_window({.label = "frame"}));
  backend().fail_next(ScriptedBackend::Operation::start_recording, capture::CaptureError::capture("no frames"));
  auto answer = call("record_now");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "capture failed: no frames");
  EXPECT_FALSE(has_window("frame"));
  EXPECT_EQ(recording_status(), kIdle);
  // The claimed (still empty) output is gone again.
  EXPECT_TRUE(fs::is_empty(movies())) << "left in " << movies();
}

// A recordings folder that cannot be made: the start fails with a notice whose text begins with the reason
// (the one-line card keeps it), and the log has it, whichever way the start was asked for.
TEST_F(RecordingFlow, AFolderThatCannotBeMadeShowsANoticeThatBeginsWithTheReason) {
  ASSERT_TRUE(files::write_atomic(dir() / "Videos", "not a folder"));
  change_settings([](app::Settings& s) { s.show_countdown = false; });
  for (const char* command : {"record_now", "finish_selection_record"}) {
    SCOPED_TRACE(command);
    LogCapture log;
    const auto huds_before = hud_events().size();
    auto answer = std::string(command) == "record_now"
                      ? call(command)
                      : call(command, Json{{"region", nullptr}, {"label", nullptr}});  // the overlay's Record
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Not a directory: cannot create ", 0), 0u) << answer.error();
    auto huds = hud_events();
    ASSERT_EQ(huds.size(), huds_before + 1);
    EXPECT_EQ(huds.back()["body"], answer.error());
    auto logged = log.find(log::Level::warn, "recording start failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("error"), answer.error());
    EXPECT_EQ(recording_status(), kIdle);
  }
  std::error_code ec;
  fs::remove(dir() / "Videos", ec);
}

TEST_F(RecordingFlow, TheOutputNeverReplacesAnExistingFile) {
  // A file of the user's holds every name this second and the next could give.
  std::vector<fs::path> theirs;
  fs::create_directories(movies());
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 3; ++s) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "Recording %Y-%m-%d at %H.%M.%S.mp4", &local);
    theirs.push_back(movies() / name);
    testing::write_file(theirs.back(), "the user's own file");
  }
  ASSERT_EQ(call("record_now"), Json(nullptr));
  auto item = call("stop_recording");
  ASSERT_TRUE(item) << item.error();
  for (const auto& path : theirs) {
    EXPECT_NE((*item)["path"], path.string());
    EXPECT_EQ(testing::read_file(path), "the user's own file");
  }
}

TEST_F(RecordingFlow, TheWindowsAroundARecordingInDesktopPointsAndTheirShapes) {
  // The primary monitor's work area, a panel of 40 points at its bottom (the shell turns these
  // points into root pixels wherever the primary monitor lies).
  shell().work_area_rect = {0, 0, 1000, 860};
  const capture::Region area{100, 200, 300, 200};
  app::open_rec_frame(app(), area);
  ASSERT_TRUE(app::open_countdown(app(), area));
  ASSERT_TRUE(app::open_toolbar(app()));
  auto window = [&](const char* label) {
    auto lock = shell().lock();
    return shell().windows.at(label);
  };
  struct Case {
    const char* label;
    shell::Rect frame;
    bool cut_only_without_compositor;
  };
  const Case cases[] = {
      {"frame", {98, 198, 304, 204}, false},
      {"countdown", {250 - 240, 300 - 240, 480, 480}, true},
      {"toolbar", {(1000 - 600) / 2, 860 - 56 - 18, 600, 56}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto w = window(c.label);
    EXPECT_EQ(w.frame.x, c.frame.x);
    EXPECT_EQ(w.frame.y, c.frame.y);
    EXPECT_EQ(w.frame.width, c.frame.width);
    EXPECT_EQ(w.frame.height, c.frame.height);
    ASSERT_TRUE(w.options.shape);
    EXPECT_EQ(w.options.shape->only_without_compositor, c.cut_only_without_compositor);
    // Every piece lies inside the window.
    for (const auto& p : w.options.shape->pieces) {
      EXPECT_GE(p.x, 0);
      EXPECT_GE(p.y, 0);
      EXPECT_LE(p.x + p.width, c.frame.width);
      EXPECT_LE(p.y + p.height, c.frame.height);
    }
  }
  // Nothing of the frame covers the recorded pixels: only its 2-point ring is shown, and it takes no
  // clicks.
  EXPECT_EQ(*window("frame").options.shape, shell::ring_shape(304, 204, 2));
  EXPECT_TRUE(window("frame").options.click_through);
  // The toolbar's pill changes with the text: the window follows what its page paints.
  EXPECT_TRUE(window("toolbar").options.shape->follow_page);
  EXPECT_TRUE(window("toolbar").options.shape->pieces.empty());

  // Without a primary monitor the toolbar reports the work-area error.
  app::close_toolbar(app());
  shell().work_area_rect = {0, 0, 0, 0};
  auto refused = app::open_toolbar(app());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no primary monitor");
  app::close_rec_frame(app());
  app::close_countdown(app());
}

TEST_F(RecordingFlow, RestartKeepsKindAndAreaAndTrashesTheFirstTake) {
  const capture::Region area{10, 20, 300, 200};
  const std::size_t trashed_before = trash_entries();
  app::open_rec_frame(app(), area);
  ASSERT_TRUE(app::do_start_recording(app(), area, std::nullopt, "window"));
  ASSERT_TRUE(has_window("frame"));
  ASSERT_TRUE(has_window("toolbar"));

  ASSERT_EQ(call("restart_recording"), Json(nullptr));
  auto recordings = backend().recordings();
  ASSERT_EQ(recordings.size(), 2u);
  EXPECT_EQ(recordings[1].target, capture::CaptureTarget(capture::RegionTarget{1, area}));
  EXPECT_EQ(state().record_region.get(), area);
  EXPECT_TRUE(has_window("frame"));
  EXPECT_TRUE(has_window("toolbar"));
  EXPECT_EQ(recording_status()["active"], true);

  // The first take went to the Trash, not into the library.
  EXPECT_EQ(trash_entries(), trashed_before + 1);
  EXPECT_TRUE(state().items.get().empty());

  auto item = call("stop_recording");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(state().items.get().size(), 1u);
  EXPECT_TRUE(fs::exists((*item)["path"].get<std::string>()));

  auto sent = events();
  auto starts = named(sent, "app_recording_started");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].properties["mode"], "window");
  EXPECT_EQ(starts[1].properties["mode"], "window");
  ASSERT_EQ(named(sent, "app_recording_restarted").size(), 1u);
  EXPECT_EQ(named(sent, "app_recording_restarted")[0].properties, Json::parse(R"({"mode":"window"})"));
  EXPECT_EQ(named(sent, "app_recording_stopped")[0].properties["mode"], "window");
  EXPECT_EQ(named(sent, "app_recording_stopped")[0].properties["pauses"], 0);
}

TEST_F(RecordingFlow, ARestartWhoseTakeWillNotStopStillStartsAgain) {
  ASSERT_EQ(call("record_now"), Json(nullptr));
  backend().fail_next(ScriptedBackend::Operation::stop, capture::CaptureError::recording("broken segment"));
  ASSERT_EQ(call("restart_recording"), Json(nullptr));
  EXPECT_EQ(backend().recordings().size(), 2u);
  EXPECT_EQ(recording_status()["active"], true);
  ASSERT_EQ(logs.find("discarded take did not stop cleanly").size(), 1u);
  EXPECT_EQ(logs.find("discarded take did not stop cleanly")[0].field("error"), "recording failed: broken segment");
  EXPECT_EQ(named(events(), "app_recording_restarted").size(), 1u);
}

TEST_F(RecordingFlow, TheOptionsCopyTakesTheCameraBubbleAndLeavesNotificationsOut) {
  state().record_options.with([](capture::RecordOptions& o) {
    o.exclude_bundle_ids = {"com.orvendel.klavora"};
    o.include_window_ids = {5};
  });
  state().camera_on.store(true);
  ASSERT_TRUE(shell().create_window({.label = "camera"}));

  // The bubble is not among the windows: nothing of the program is let in.
  ASSERT_EQ(call("record_now"), Json(nullptr));
  auto recordings = backend().recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_TRUE(recordings[0].options.include_window_ids.empty());
  ASSERT_GT(recordings[0].options.exclude_bundle_ids.size(), 1u);
  EXPECT_EQ(recordings[0].options.exclude_bundle_ids[0], "com.orvendel.klavora");
  EXPECT_NE(std::find(recordings[0].options.exclude_bundle_ids.begin(), recordings[0].options.exclude_bundle_ids.end(),
                      "Dunst"),
            recordings[0].options.exclude_bundle_ids.end());

  // The stop turns the camera off, closes it and reports it as on.
  ASSERT_TRUE(call("stop_recording"));
  EXPECT_FALSE(state().camera_on.load());
  EXPECT_FALSE(has_window("camera"));
  auto stopped = named(events(), "app_recording_stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].properties["camera"], true);

  // The bubble on screen is let in, alone; the stored options never change.
  capture::WindowInfo bubble;
  bubble.id = 77;
  bubble.title = "Camera";
  bubble.bundle_id = "com.orvendel.klavora";
  bubble.on_screen = true;
  capture::WindowInfo other = bubble;
  other.id = 78;
  other.title = "Teleprompter";
  backend().set_windows({other, bubble});
  state().camera_on.store(true);
  state().hide_notifications.store(false);
  ASSERT_EQ(call("record_now"), Json(nullptr));
  recordings = backend().recordings();
  EXPECT_EQ(recordings[1].options.include_window_ids, (std::vector<std::uint32_t>{77}));
  EXPECT_EQ(recordings[1].options.exclude_bundle_ids, (std::vector<std::string>{"com.orvendel.klavora"}));
  EXPECT_EQ(state().record_options.get().include_window_ids, (std::vector<std::uint32_t>{5}));
  auto started = named(events(), "app_recording_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].properties["camera"], true);
  EXPECT_EQ(started[0].properties["hide_notifications"], false);
}

TEST_F(RecordingFlow, TwoStartsAtOnceGiveOneRecordingAndTheRefusedOneTouchesNothing) {
  const capture::Region area{100, 100, 640, 360};
  for (int round = 0; round < 4; ++round) {
    // The frame the selection put up before its start.
    app::open_rec_frame(app(), area);
    Result<void> first = ok(), second = ok();
    std::thread a([&] { first = app::do_start_recording(app(), area, std::nullopt, "area"); });
    std::thread b([&] { second = app::do_start_recording(app(), std::nullopt, std::nullopt, "screen"); });
    a.join();
    b.join();
    ASSERT_NE(first.has_value(), second.has_value()) << "round " << round;
    const auto& refused = first ? second : first;
    EXPECT_EQ(refused.error(), "already recording");
    EXPECT_EQ(backend().recordings().size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(recording_status()["active"], true);
    // The frame of the area (the selection's, or the running area recording's) is still up.
    EXPECT_TRUE(has_window("frame")) << "round " << round;

    // A third start while it runs (the record now button) is refused the same way.
    auto third = call("record_now");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "already recording");
    EXPECT_TRUE(has_window("frame"));
    ASSERT_TRUE(call("stop_recording"));
    EXPECT_FALSE(has_window("frame"));
  }
}

TEST_F(RecordingFlow, TheClockTicksTwiceASecondAndAtMostOnceAfterTheStop) {
  ASSERT_EQ(call("record_now"), Json(nullptr));
  ASSERT_TRUE(eventually([&] {
    for (const auto& t : tray_titles())
      if (t == "\u25CF 00:01") return true;
    return false;
  }));
  // Once a second the clock sends the recording's status alone; the whole state is not rebuilt for it.
  ASSERT_TRUE(eventually([&] { return !recording_statuses().empty(); }));
  const auto states = state_broadcasts();
  ASSERT_TRUE(eventually([&] { return recording_statuses().size() >= 3; }));
  EXPECT_EQ(state_broadcasts(), states) << "the clock sent the whole state";
  const Json status = recording_statuses().back();
  EXPECT_EQ(status["active"], true);
  EXPECT_EQ(status["paused"], false);
  EXPECT_GE(status["elapsed_ms"].get<std::uint64_t>(), 1000u);
  const Json member = recording_status();
  ASSERT_EQ(status.size(), member.size());
  for (auto it = member.begin(); it != member.end(); ++it) EXPECT_TRUE(status.contains(it.key())) << it.key();
  for (const auto& t : tray_titles()) EXPECT_TRUE(std::regex_match(t, std::regex("\u25CF \\d\\d:\\d\\d"))) << t;

  ASSERT_TRUE(call("stop_recording"));
  const auto at_stop = tray_titles();
  ASSERT_EQ(at_stop.back(), "");
  ASSERT_TRUE(eventually([&] { return app::running_clocks(state()) == 0; }));
  auto titles = tray_titles();
  ASSERT_LE(titles.size(), at_stop.size() + 1) << "more than one tick after the stop";
  for (std::size_t i = at_stop.size(); i < titles.size(); ++i) EXPECT_EQ(titles[i], "");
}

TEST_F(RecordingFlow, TheRecordToggleStartsStopsAndCancelsACountdown) {
  // Idle: the toggle opens the recording overlay with the whole screen preselected; the selection
  // view's answer starts the recording.
  change_settings([](app::Settings& s) { s.show_countdown = false; });
  app::toggle_recording(app());
  ASSERT_TRUE(eventually([&] { return has_window("select"); }));
  {
    auto lock = shell().lock();
    EXPECT_EQ(shell().windows.at("select").options.url, "index.html#select-record-full");
  }
  ASSERT_EQ(call("finish_selection_record", Json{{"region", nullptr}, {"label", nullptr}}), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return recording_status()["active"] == true; }));
  EXPECT_EQ(backend().recordings()[0].target, capture::CaptureTarget(capture::DisplayTarget{1}));

  // Running: the toggle stops it and the item is in the library, then announced.
  app::toggle_recording(app());
  ASSERT_TRUE(eventually([&] { return state().items.get().size() == 1; }));
  EXPECT_EQ(recording_status(), kIdle);
  ASSERT_TRUE(eventually([&] {
    const auto huds = hud_events();
    return !huds.empty() && huds.back()["title"] == "Recording saved";
  }));

  // A countdown on screen: the toggle cancels it and starts nothing.
  state().pending_record.set(app::PendingRecord{capture::Region{1, 1, 50, 50}, std::nullopt, "area"});
  ASSERT_TRUE(shell().create_window({.label = "countdown"}));
  ASSERT_TRUE(shell().create_window({.label = "frame"}));
  app::toggle_recording(app());
  ASSERT_TRUE(eventually([&] { return !has_window("countdown"); }));
  EXPECT_FALSE(has_window("frame"));
  EXPECT_FALSE(state().pending_record.get());
  EXPECT_EQ(named(events(), "app_countdown_cancelled").size(), 1u);
  EXPECT_EQ(backend().recordings().size(), 1u);

  // A failure is logged and shown as a notice from "Klavora".
  shell().refuse_windows = {"select"};
  app::toggle_recording(app());
  ASSERT_TRUE(eventually([&] { return !logs.find("recording toggle failed").empty(); }));
  shell().refuse_windows.clear();
  EXPECT_EQ(logs.find("recording toggle failed")[0].level, log::Level::error);
  EXPECT_EQ(logs.find("recording toggle failed")[0].field("error"), "window refused");
  ASSERT_TRUE(eventually([&] { return !hud_events().empty(); }));
  EXPECT_EQ(hud_events().back()["title"], "Klavora");
  EXPECT_EQ(hud_events().back()["body"], "window refused");
  EXPECT_EQ(hud_events().back()["item_id"], nullptr);

  // Without the permission the toggle asks for it and shows nothing.
  const auto notices = hud_events().size();
  backend().set_permission(capture::PermissionStatus::denied);
  app::toggle_recording(app());
  ASSERT_TRUE(eventually([&] { return backend().permission_requests() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hud_events().size(), notices);
}

// A pause or resume changes the state and the tray clock at once; the segment switch behind it holds no
// lock that the state snapshot or the clock needs. Here the switch does not end until the test lets it:
// the tray and the snapshot show the change while the call is still in it.
TEST_F(RecordingFlow, PauseAndResumeShowAtOnceWhileTheSegmentSwitchRuns) {
  ASSERT_EQ(call("record_now"), Json(nullptr));
  for (const char* command : {"pause_recording", "resume_recording"}) {
    SCOPED_TRACE(command);
    const bool pausing = std::string(command) == "pause_recording";
    const std::string icon = pausing ? "\u23F8 " : "\u25CF ";
    const auto titles_before = tray_titles().size();
    backend().hold_segment_switch(true);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
      EXPECT_EQ(call(command), Json(nullptr));
      returned = true;
    });
    EXPECT_TRUE(eventually(
        [&] {
          auto titles = tray_titles();
          return titles.size() > titles_before && titles.back().rfind(icon, 0) == 0;
        },
        30s))
        << "the tray clock waited for the segment switch";
    // Read from a thread: a snapshot stuck behind the switch is let go after the deadline, not left hanging.
    auto reading = std::async(std::launch::async, [&] { return recording_status(); });
    const bool read_in_time = reading.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(read_in_time) << "the snapshot waited for the segment switch";
    EXPECT_FALSE(returned.load()) << "the segment switch ended before the tray and the snapshot were read";
    backend().hold_segment_switch(false);
    if (read_in_time) {
      EXPECT_EQ(reading.get()["paused"], pausing);
    }
    caller.join();
  }
  ASSERT_TRUE(call("stop_recording"));
}

TEST_F(RecordingFlow, ThePauseShortcutTogglesAndDoesNothingWhenIdle) {
  app::toggle_pause(app());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(logs.find("pause shortcut failed").empty());

  ASSERT_EQ(call("record_now"), Json(nullptr));
  app::toggle_pause(app());
  ASSERT_TRUE(eventually([&] { return recording_status()["paused"] == true; }));
  app::toggle_pause(app());
  ASSERT_TRUE(eventually([&] { return recording_status()["paused"] == false; }));

  backend().fail_next(ScriptedBackend::Operation::pause, capture::CaptureError::recording("busy"));
  app::toggle_pause(app());
  ASSERT_TRUE(eventually([&] { return !logs.find("pause shortcut failed").empty(); }));
  EXPECT_EQ(logs.find("pause shortcut failed")[0].level, log::Level::warn);
  EXPECT_EQ(logs.find("pause shortcut failed")[0].field("error"), "recording failed: busy");

  auto sent = events();
  EXPECT_EQ(named(sent, "app_recording_paused").size(), 1u);
  EXPECT_EQ(named(sent, "app_recording_resumed").size(), 1u);
}

}  // namespace
}  // namespace klavora::rectest
