// The work area and the windows offered to the selection overlay, and the overlay window itself: its
// six routes, its geometry and options, Escape held while it exists, and a second open that only
// focuses the first.
#include <cmath>
#include <limits>

#include "core/capture_actions.h"
#include "wiring/dispatch.h"
#include "klavora/base/json.h"
#include "recording_fixture.h"
#include "selection/select_overlay.h"
#include "selection/overlay_windows.h"

namespace klavora::rectest {
namespace {

using capture::WindowInfo;

// The defaults describe a window that is offered: layer 0, on screen, owned by another
// application. A test case therefore spells out just the property it is about.
WindowInfo window(std::uint32_t id, double x, double y, double w, double h, std::int32_t layer = 0,
                  bool on_screen = true, std::optional<std::string> bundle = "org.example.editor") {
  WindowInfo info;
  info.id = id;
  info.title = "Window " + std::to_string(id);
  info.app_name = "Editor";
  info.bundle_id = std::move(bundle);
  info.frame = {x, y, w, h};
  info.layer = layer;
  info.on_screen = on_screen;
  return info;
}

TEST(OfferedWindows, KeepsOnlyLargeEnoughForeignWindowsOnLayerZeroInWorkAreaCoordinates) {
  // Every ordered comparison with NaN is false, so a filter that merely rejects sizes below the
  // minimum would let window 8 through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Windows 1, 7 and 9 pass. Each of the others breaks a single rule, so a rule that stops working
  // shows up as an extra entry.
  const std::vector<WindowInfo> all = {
      window(1, 100, 125, 80, 60),                                 // exactly the smallest size
      window(2, 0, 0, 79, 600),                                    // too narrow
      window(3, 0, 0, 800, 59),                                    // too low
      window(4, 0, 0, 800, 600, 3),                                // not on layer 0
      window(5, 0, 0, 800, 600, 0, false),                         // not on screen
      window(6, 0, 0, 800, 600, 0, true, capture::kOwnAppId),      // our own window
      window(7, 50, 10, 800, 600, 0, true, std::nullopt),          // no bundle id: offered, above the area
      window(8, 0, 0, nan, 600),                                   // size not a number
      window(9, 0, 0, 800, 600, 0, true, "COM.ORVENDEL.KLAVORA"),  // another case is another application
  };
  // The area begins at y 25, which is taken off each window's y: window 1 goes from 125 to 100 and
  // window 7 from 10 to -15. The trailing 2 leaves the coordinates undivided.
  const app::WorkArea area{0, 25, 1440, 875, 2};
  auto offered = app::offered_windows(all, area);
  // An assertion, since the lines below index three entries.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0], (app::OverlayWindow{1, "Window 1", "Editor", 100, 100, 80, 60}));
  EXPECT_EQ(offered[1].id, 7u);
  EXPECT_EQ(offered[1].y, -15);  // partly above the work area
  EXPECT_EQ(offered[2].id, 9u);
}

// The rectangle and the second argument are carried over unchanged; a rectangle without size is an
// error, which the command and the overlay's opening pass on with the same text.
TEST(WorkAreaOf, AnEmptyAreaMeansNoPrimaryMonitor) {
  EXPECT_EQ(app::work_area_of({0, 25, 1440, 875}, 2), (app::WorkArea{0, 25, 1440, 875, 2}));
  auto none = app::work_area_of({0, 0, 0, 0}, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no primary monitor");
}

class Overlay : public RecordingApp {
 protected:
  // Both readers copy under the shell's lock and release it on return, so expectations work on a
  // snapshot. `select_window` throws when no overlay is open, which fails the test.
  std::vector<shell::KeyCombo> shortcuts() {
    auto lock = shell().lock();
    return shell().shortcuts;
  }
  shell::FakeShell::FakeWindow select_window() {
    auto lock = shell().lock();
    return shell().windows.at("select");
  }
  // Delivers the event directly to the program's handler, so a test decides when it arrives, even
  // while an overlay is still open.
  void destroy_event(const std::string& label) {
    app::handle_window_event(app(), {label, shell::WindowEvent::destroyed, {}, {}});
  }
};

TEST_F(Overlay, ListOverlayWindowsAnswersFrontmostFirstWithoutOurOwnWindows) {
  shell().work_area_rect = {0, 25, 1440, 875};
  // The list is given front to back and the answer keeps that order. With the area at y 25, window
  // 11 lands at y 100 and window 12 at y 5; window 6 drops out as our own.
  backend().set_windows({window(11, 100, 125, 800, 600), window(6, 0, 0, 800, 600, 0, true, capture::kOwnAppId),
                         window(12, 10, 30, 300, 200, 0, true, std::nullopt)});
  auto answer = call("list_overlay_windows");
  ASSERT_TRUE(answer) << answer.error();
  // Comparing the text also pins the order of the keys and that whole coordinates are written as
  // 100.0.
  EXPECT_EQ(answer->dump(),
            R"([{"id":11,"title":"Window 11","app":"Editor","x":100.0,"y":100.0,"width":800.0,"height":600.0},)"
            R"({"id":12,"title":"Window 12","app":"Editor","x":10.0,"y":5.0,"width":300.0,"height":200.0}])");

  // Fails a single call: the later listings in this test succeed again. The error must reach the
  // page as the answer, not as an empty list.
  backend().fail_next(capture::testing::ScriptedBackend::Operation::windows,
                      capture::CaptureError::capture("no window list"));
  auto failed = call("list_overlay_windows");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "capture failed: no window list");

  // The backend measures windows from the virtual screen's corner: with the main display 600 points
  // right of another one, a window at 700 of the root lies 100 points into the overlay.
  capture::DisplayInfo left{1, 0, 0, 600, 900, 1.0f, false};
  // The main display's x of 600 is taken off as well: 700 becomes 100, and 20 becomes -580. The
  // second window is still offered, with a negative x.
  capture::DisplayInfo main{2, 600, 0, 1440, 900, 1.0f, true};
  backend().set_displays({left, main});
  backend().set_windows({window(11, 700, 125, 800, 600), window(13, 20, 125, 300, 200)});
  auto beside = call("list_overlay_windows");
  ASSERT_TRUE(beside) << beside.error();
  ASSERT_EQ(beside->size(), 2u);
  EXPECT_EQ((*beside)[0]["x"], 100.0);
  EXPECT_EQ((*beside)[0]["y"], 100.0);
  EXPECT_EQ((*beside)[1]["x"], -580.0) << "a window on the other monitor lies left of the overlay";

  // Without a work area there is no origin to measure from, so the command fails although the
  // backend still has windows.
  shell().work_area_rect = {0, 0, 0, 0};
  auto no_monitor = call("list_overlay_windows");
  ASSERT_FALSE(no_monitor);
  EXPECT_EQ(no_monitor.error(), "no primary monitor");
}

// Each round opens one mode, checks the window, the shortcut and the analytics event, then closes
// it again, so that the next open makes a new window and does not focus an old one.
TEST_F(Overlay, EachModeOpensItsRouteOverTheWorkAreaAndHoldsEscapeUntilDestroyed) {
  struct Case {
    bool record, full, window;
    const char* url;
    const char* kind;
    const char* mode;
  };
  // The window flag decides over the full flag: the third case sets both and gets the window
  // route. With neither set, the mode is an area.
  const Case cases[] = {
      {false, false, false, "index.html#select", "screenshot", "area"},
      {false, true, false, "index.html#select-full", "screenshot", "full"},
      {false, true, true, "index.html#select-window", "screenshot", "window"},
      {true, false, false, "index.html#select-record", "recording", "area"},
      {true, true, false, "index.html#select-record-full", "recording", "full"},
      {true, false, true, "index.html#select-record-window", "recording", "window"},
  };
  shell().work_area_rect = {0, 25, 1440, 875};
  (void)events();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Made anew in each round, because opening the overlay hides it. The close at the end of the
    // round frees the label for the next one.
    shell::WindowOptions popover;
    popover.label = "tray";
    ASSERT_TRUE(shell().create_window(popover));

    ASSERT_TRUE(app::open_select_overlay_mode(app(), c.record, c.full, c.window));
    EXPECT_EQ(shell().window_visible("tray"), false) << "the popover stays open";
    auto w = select_window();
    EXPECT_EQ(w.options.url, c.url);
    EXPECT_EQ(w.options.title, "Select area");
    // The frame is the work area itself, so the overlay starts at y 25 and not at the top of the
    // screen.
    EXPECT_EQ(w.frame.x, 0);
    EXPECT_EQ(w.frame.y, 25);
    EXPECT_EQ(w.frame.width, 1440);
    EXPECT_EQ(w.frame.height, 875);
    EXPECT_FALSE(w.options.decorations);
    EXPECT_TRUE(w.options.transparent);
    EXPECT_TRUE(w.options.always_on_top);
    EXPECT_FALSE(w.options.shadow);
    EXPECT_FALSE(w.options.resizable);
    EXPECT_TRUE(w.options.focused);
    EXPECT_TRUE(w.options.still_backdrop) << "black without a compositing manager";
    EXPECT_EQ(shortcuts(), std::vector<shell::KeyCombo>{app::escape_combo()});

    // `events` hands out what came since its last call, so exactly one is expected in each round.
    auto begun = named(events(), "app_capture_begun");
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_TRUE(same_value(begun[0].properties, Json{{"kind", c.kind}, {"mode", c.mode}}));

    // Leaving takes two steps: the close removes the window, and the destroyed event follows.
    // Escape must be free once both are done, or other programs would go without the key.
    app::close_select_overlay(app());
    EXPECT_FALSE(has_window("select"));
    destroy_event("select");
    EXPECT_TRUE(shortcuts().empty()) << "Escape outlived the overlay";
    ASSERT_TRUE(shell().close_window("tray"));
  }
  // The log is not emptied between rounds, so it holds one entry for each of the six cases.
  ASSERT_EQ(logs.find("select overlay opened").size(), 6u);
}

TEST_F(Overlay, ASecondOpenOnlyFocusesTheFirstAndKeepsItsRoute) {
  ASSERT_TRUE(app::open_select_overlay_mode(app(), true, false, false));
  (void)events();
  // The second open reports success, yet the recording route stays, no further capture is counted
  // and Escape is not registered twice.
  ASSERT_TRUE(app::open_select_overlay_mode(app(), false, true, false));  // the screenshot shortcut
  EXPECT_EQ(select_window().options.url, "index.html#select-record");
  EXPECT_EQ(shortcuts().size(), 1u);
  EXPECT_TRUE(named(events(), "app_capture_begun").empty());
  EXPECT_EQ(logs.find("select overlay opened").size(), 1u);

  // A destroy event of an older overlay must not take Escape from the one now open.
  destroy_event("select");
  // The event carries just the label, which an old and a new overlay share, so the label alone
  // cannot justify giving up Escape.
  EXPECT_EQ(shortcuts().size(), 1u);
}

TEST_F(Overlay, RefusedEscapeStillOpensTheOverlayAndRefusedWindowRegistersNothing) {
  // A refused shortcut costs only a warning: the overlay opens and the capture counts as begun.
  shell().refuse_shortcuts = {app::escape_combo()};
  (void)events();
  ASSERT_TRUE(app::open_select_overlay_mode(app(), false, false, false));
  EXPECT_TRUE(has_window("select"));
  ASSERT_EQ(logs.find(log::Level::warn, "esc shortcut unavailable").size(), 1u);
  EXPECT_EQ(named(events(), "app_capture_begun").size(), 1u);
  app::close_select_overlay(app());

  shell().refuse_shortcuts.clear();
  // Here the open itself fails, and it must leave nothing behind: a registered Escape would have
  // no overlay to close, and a begun event would count a capture that never started.
  shell().refuse_windows = {"select"};
  auto refused = app::open_select_overlay_mode(app(), false, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window refused");
  EXPECT_TRUE(shortcuts().empty());
  EXPECT_TRUE(named(events(), "app_capture_begun").empty());

  shell().refuse_windows.clear();
  // The third way to fail comes from the work area, with the shell accepting windows again.
  shell().work_area_rect = {0, 0, 0, 0};
  auto no_monitor = app::open_select_overlay_mode(app(), false, false, false);
  ASSERT_FALSE(no_monitor);
  EXPECT_EQ(no_monitor.error(), "no primary monitor");
  EXPECT_FALSE(has_window("select"));
}

TEST_F(Overlay, EscapeClosesTheOverlayAndIsANoOpWithoutOne) {
  ASSERT_TRUE(app::open_select_overlay_mode(app(), false, true, false));
  // Set by hand to show that cancelling also turns the camera off.
  state().camera_on = true;
  (void)events();
  // Calls the handler directly, as the shell would on a key press.
  app::handle_global_shortcut(app(), app::escape_combo(), shell::KeyState::pressed);
  EXPECT_FALSE(has_window("select"));
  EXPECT_FALSE(state().camera_on.load());
  EXPECT_EQ(named(events(), "app_selection_cancelled").size(), 1u);

  // The same press again, now with no overlay: a second cancelled event would count one
  // cancellation twice.
  app::handle_global_shortcut(app(), app::escape_combo(), shell::KeyState::pressed);
  EXPECT_TRUE(named(events(), "app_selection_cancelled").empty());
  app::close_select_overlay(app());  // closing without an overlay does nothing
}

}  // namespace
}  // namespace klavora::rectest
