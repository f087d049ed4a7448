// The selection commands through the dispatcher: the begin commands and their permission path, a
// finished selection handed to the recording directly or through a pending record and the countdown,
// and the cancel paths, which leave nothing behind.
#include "core/capture_actions.h"
#include "klavora/base/json.h"
#include "recording/start.h"
#include "recording_fixture.h"
#include "selection/selection_commands.h"

namespace klavora::rectest {
namespace {

using capture::Region;

// Each test sends commands by name through call() and reads the outcome from the fake shell's
// windows, the scripted backend's recordings and the application state. A begin command opens the
// "select" window, and finish_selection_record closes it and turns the picked rectangle into
// display points. With the show_countdown setting on, the selection is then parked in
// pending_record until countdown_done starts the recording or cancel_countdown drops it; with it
// off, the recording starts within the same command. Tests that need the direct start switch the
// setting off, the others rely on it being on in the fixture.
class Selection : public RecordingApp {
 protected:
  // The work area starts 25 points below the top of the display, so a rectangle picked at y 20 in
  // the overlay lies at y 45 on the display. The converted rectangles expected below depend on
  // this offset.
  Selection() { shell().work_area_rect = {0, 25, 1440, 875}; }

  // Returns a copy, so each call shows the pending record as it is at that moment.
  std::optional<app::PendingRecord> pending() { return state().pending_record.get(); }
  // The list is copied while the shell's lock is held, so the caller can look at it without the
  // lock.
  std::vector<shell::KeyCombo> shortcuts() {
    auto lock = shell().lock();
    return shell().shortcuts;
  }
  std::optional<shell::Rect> frame_of(const std::string& label) { return shell().window_frame(label); }
  // An empty string means that nothing records. The kind is copied into a string inside the
  // callback, so nothing refers to the recording once with() has returned.
  std::string running_kind() {
    return state().active_recording.with(
        [](const std::optional<app::ActiveRecording>& a) { return a ? std::string(a->kind) : std::string(); });
  }
  void set_countdown(bool on) {
    change_settings([on](app::Settings& s) { s.show_countdown = on; });
  }
};

TEST_F(Selection, BeginCommandsOpenTheirRoutes) {
  const std::pair<const char*, const char*> cases[] = {
      {"begin_screenshot", "index.html#select-full"},
      {"begin_area_recording", "index.html#select-record"},
      {"begin_window_screenshot", "index.html#select-window"},
      {"begin_window_recording", "index.html#select-record-window"},
  };
  for (const auto& [command, url] : cases) {
    SCOPED_TRACE(command);
    ASSERT_EQ(call(command), Json(nullptr));
    // The window map is read directly, so the lock is held to the end of the round; it is released
    // before the next call() needs the shell.
    auto lock = shell().lock();
    ASSERT_TRUE(shell().windows.count("select"));
    EXPECT_EQ(shell().windows.at("select").options.url, url);
    // Removing the entry makes the next command open a window of its own; otherwise its check
    // could read the URL left by the round before.
    shell().windows.erase("select");
  }
}

// The request itself turns the permission to granted, yet the command that asked still answers
// with the error. The user has to begin again, and the refused attempt leaves neither an overlay
// nor shortcuts.
TEST_F(Selection, WithoutThePermissionTheBeginCommandsPromptAndFailEvenWhenThePromptGrants) {
  backend().set_permission(capture::PermissionStatus::denied);
  backend().set_permission_after_request(capture::PermissionStatus::granted);
  auto answer = call("begin_window_recording");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), capture::permission_needed_text());
  EXPECT_EQ(backend().permission_requests(), 1);
  EXPECT_FALSE(has_window("select"));
  EXPECT_TRUE(shortcuts().empty());
}

// Conversion adds the work area's origin (0, 25) and keeps the size, so y 100 becomes 125. It
// depends on the overlay being open, hence the same rectangle is tried before and after opening
// it.
TEST_F(Selection, OverlayRectanglesBecomeDisplayPoints) {
  const Region picked{100, 100, 400, 300};
  EXPECT_EQ(app::overlay_region_to_display(app(), picked), picked) << "without an overlay nothing changes";
  ASSERT_TRUE(app::open_select_overlay_mode(app(), true, false, false));
  EXPECT_EQ(app::overlay_region_to_display(app(), picked), (Region{100, 125, 400, 300}));
}

// Only the label is passed in: a missing or blank one gives "area", other text gives "window". The
// third kind, "screen", belongs to a selection without a region.
TEST_F(Selection, KindFollowsRegionAndLabel) {
  EXPECT_STREQ(app::region_kind(std::nullopt), "area");
  EXPECT_STREQ(app::region_kind(std::string("")), "area");
  EXPECT_STREQ(app::region_kind(std::string("   ")), "area");
  EXPECT_STREQ(app::region_kind(std::string("\u3000\u00A0\t")), "area");  // Unicode white space only
  EXPECT_STREQ(app::region_kind(std::string("Safari")), "window");
  EXPECT_STREQ(app::region_kind(std::string("\xFF")), "window");  // broken UTF-8 is not blank
}

TEST_F(Selection, WithTheCountdownAPickedAreaWaitsForCountdownDone) {
  ASSERT_EQ(call("begin_area_recording"), Json(nullptr));
  ASSERT_EQ(call("finish_selection_record",
                 Json{{"region", {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}}}, {"label", "   "}}),
            Json(nullptr));

  // The overlay went, the frame hugs the area (converted to display points), the countdown is centred
  // on it, and nothing records yet.
  EXPECT_FALSE(has_window("select"));
  // The picked y of 20 plus the work area's 25 gives 45; x and the size are unchanged.
  const Region area{10, 45, 300, 200};
  auto frame = frame_of("frame");
  ASSERT_TRUE(frame);
  // The frame lies 2 points outside the area on each side: 10 - 2 = 8, 45 - 2 = 43, 300 + 4 = 304
  // and 200 + 4 = 204.
  EXPECT_EQ(frame->x, 8);
  EXPECT_EQ(frame->y, 43);
  EXPECT_EQ(frame->width, 304);
  EXPECT_EQ(frame->height, 204);
  auto countdown = frame_of("countdown");
  ASSERT_TRUE(countdown);
  // The area's centre is (10 + 150, 45 + 100) = (160, 145), and the window's corner lies 240
  // before it on both axes. The result, (-80, -95), is negative: the window is not pushed back
  // onto the display.
  EXPECT_EQ(countdown->x, 160 - 240);
  EXPECT_EQ(countdown->y, 145 - 240);
  EXPECT_TRUE(backend().recordings().empty());
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->region, area);
  EXPECT_STREQ(pending()->kind, "area");
  // A label of blanks is stored as no label at all, which agrees with the kind "area".
  EXPECT_FALSE(pending()->label);

  // The command takes no arguments; what to record comes from the pending record alone, which is
  // cleared on the way.
  ASSERT_EQ(call("countdown_done"), Json(nullptr));
  EXPECT_FALSE(has_window("countdown"));
  EXPECT_FALSE(pending());
  auto recordings = backend().recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].target, capture::CaptureTarget(capture::RegionTarget{1, area}));
  EXPECT_EQ(running_kind(), "area");
  EXPECT_TRUE(has_window("frame"));  // the frame stays into the recording
  EXPECT_TRUE(recordings[0].output.filename().string().rfind("Recording ", 0) == 0);
}

TEST_F(Selection, WithoutTheCountdownTheSelectionStartsAtOnce) {
  set_countdown(false);
  struct Case {
    Json region;
    Json label;
    const char* kind;
  };
  // A region may be null, an array of four numbers or an object with named fields. Null means the
  // whole display and overrides the label; otherwise the label decides between "window" and
  // "area".
  const Case cases[] = {
      {Json(nullptr), "Ignored label", "screen"},
      {Json::array({10, 20, 300, 200}), "Editor — notes.txt", "window"},
      {Json{{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}}, Json(nullptr), "area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The backend keeps the recordings of earlier rounds, so the check is for one more than
    // before.
    const auto before = backend().recordings().size();
    ASSERT_EQ(call("finish_selection_record", Json{{"region", c.region}, {"label", c.label}}), Json(nullptr));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(has_window("countdown"));
    auto recordings = backend().recordings();
    ASSERT_EQ(recordings.size(), before + 1);
    if (c.region.is_null()) {
      EXPECT_EQ(recordings.back().target, capture::CaptureTarget(capture::DisplayTarget{1}));
    } else {
      // No overlay was open: the rectangle is taken as it is; the label never names the file.
      EXPECT_EQ(recordings.back().target, capture::CaptureTarget(capture::RegionTarget{1, {10, 20, 300, 200}}));
      EXPECT_TRUE(recordings.back().output.filename().string().rfind("Recording ", 0) == 0);
    }
    EXPECT_EQ(running_kind(), c.kind);
    // Ends this round's recording, because the next round has to start another one.
    stop_leftovers();
  }
}

TEST_F(Selection, OnlyTheLastSelectionOfACountdownIsPendingAndCancelLeavesNothing) {
  ASSERT_EQ(call("finish_selection_record", Json{{"region", Json::array({0, 0, 100, 100})}, {"label", nullptr}}),
            Json(nullptr));
  // The second selection replaces the first without a cancel between them: the region of 100 by
  // 100 is gone and the kind is "screen".
  ASSERT_EQ(call("finish_selection_record", Json{{"region", nullptr}, {"label", nullptr}}), Json(nullptr));
  ASSERT_TRUE(pending());
  EXPECT_FALSE(pending()->region);
  EXPECT_STREQ(pending()->kind, "screen");

  // Set by hand to show that cancelling the countdown also turns the camera off.
  state().camera_on = true;
  (void)events();
  ASSERT_EQ(call("cancel_countdown"), Json(nullptr));
  EXPECT_FALSE(pending());
  EXPECT_FALSE(has_window("countdown"));
  EXPECT_FALSE(has_window("frame"));
  EXPECT_FALSE(state().camera_on.load());
  EXPECT_EQ(named(events(), "app_countdown_cancelled").size(), 1u);

  // The countdown view may still report its end: nothing starts.
  ASSERT_EQ(call("countdown_done"), Json(nullptr));
  EXPECT_TRUE(backend().recordings().empty());
  EXPECT_EQ(recording_status()["active"], false);
}

TEST_F(Selection, CancelSelectionClosesTheOverlayAndKeepsAPendingRecord) {
  // Placed directly in the state, without a countdown, to show that cancel_selection concerns the
  // overlay only; dropping the pending record is left to cancel_countdown.
  state().pending_record.set(app::PendingRecord{std::nullopt, std::nullopt, "screen"});
  ASSERT_EQ(call("begin_screenshot"), Json(nullptr));
  (void)events();
  ASSERT_EQ(call("cancel_selection"), Json(nullptr));
  EXPECT_FALSE(has_window("select"));
  EXPECT_TRUE(pending());
  auto cancelled = named(events(), "app_selection_cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].properties, Json::object());
  EXPECT_TRUE(backend().recordings().empty());
  EXPECT_TRUE(backend().screenshots().empty());
}

TEST_F(Selection, AFailedStartAnswersItsErrorAndClosesTheFrame) {
  // Without the countdown the start happens inside finish_selection_record, so its error comes
  // back as that command's answer.
  set_countdown(false);
  backend().fail_next(capture::testing::ScriptedBackend::Operation::start_recording,
                      capture::CaptureError::recording("no encoder"));
  auto answer = call("finish_selection_record", Json{{"region", Json::array({0, 0, 100, 100})}, {"label", nullptr}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "recording failed: no encoder");
  EXPECT_FALSE(has_window("frame"));
  EXPECT_EQ(recording_status()["active"], false);
}

TEST_F(Selection, MalformedRegionIsRefusedBeforeAnythingHappens) {
  ASSERT_EQ(call("begin_area_recording"), Json(nullptr));
  auto answer = call("finish_selection_record", Json{{"region", "everything"}, {"label", nullptr}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("invalid args `region` for command `finish_selection_record`"), std::string::npos)
      << answer.error();
  // The overlay still being open shows that the arguments are checked before the command closes
  // anything, so the user can pick again.
  EXPECT_TRUE(has_window("select"));
}

}  // namespace
}  // namespace klavora::rectest
