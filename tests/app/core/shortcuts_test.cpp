// Global shortcuts on the core with the recording FakeShell: what `register_shortcuts` registers and
// reports, and what `handle_global_shortcut` does with each press.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <future>

#include "core/capture_actions.h"
#include "wiring/dispatch.h"
#include "windows/global_shortcuts.h"
#include "core/track.h"
#include "core_app_fixture.h"
#include "klavora/base/json.h"
#include "windows/prompter_keys.h"

namespace klavora::coretest {
namespace {

using shell::KeyCombo;
using shell::KeyState;

// Tests compare parsed combinations, not texts, so two spellings of one combination are equal:
// "Control+Shift+Digit4" gives the same value as "Control+Shift+4".
KeyCombo combo(const char* text) { return shell::parse_key_combo(text).value(); }

// Settings are written straight into the state here, which registers nothing. A test has to call
// `register_shortcuts` or ask for the status before a new text takes effect. Presses go directly
// to the handler, so they work whether or not the shell holds the combination.
class ShortcutsTest : public CoreFixture {
 protected:
  // Returns a copy made under the lock, so the caller can compare it while other threads go on
  // using the shell.
  std::vector<KeyCombo> registered() {
    auto lock = shell.lock();
    return shell.shortcuts;
  }

  // Asking for the status registers the shortcuts anew and answers with the names of those the
  // shell refused. Several tests use it as their only registration step.
  Json shortcut_status() {
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto answer = done->get_future();
    app::dispatch_command(app, {"prefs", "app://localhost", "shortcut_status", Json::object()},
                          [done](Result<Json> r) { done->set_value(std::move(r)); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = answer.get();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  // The handler is called even for a combination nobody registered, which is how the tests reach
  // the case where no binding matches.
  void press(const char* text) { app::handle_global_shortcut(app, combo(text), KeyState::pressed); }

  std::vector<SentEvent> sent_so_far() { return events_until_marker(); }

  void set_shortcuts(const char* record, const char* screenshot, const char* pause) {
    state->settings.with([&](app::Settings& s) {
      s.shortcut_record = record;
      s.shortcut_screenshot = screenshot;
      s.shortcut_pause = pause;
    });
  }
};

// Each row goes from the three setting texts to the combinations held. Blanks around a text are
// ignored and a blank text means no shortcut. An unreadable text is skipped too and is not
// reported as refused, so the status list stays empty in every row.
TEST_F(ShortcutsTest, SettingsTextsGiveTheseRegistrations) {
  struct Case {
    const char* name;
    const char* record;
    const char* screenshot;
    const char* pause;
    std::vector<const char*> held;
  } cases[] = {
      {"defaults",
       "Control+Alt+R",
       "Control+Alt+S",
       "Control+Alt+P",
       {"Control+Alt+R", "Control+Alt+S", "Control+Alt+P"}},
      {"spaces around",
       " Control+Alt+R\t",
       "  Control+Alt+S ",
       "Control+Alt+P\n",
       {"Control+Alt+R", "Control+Alt+S", "Control+Alt+P"}},
      {"empty pause", "Control+Alt+R", "Control+Alt+S", "", {"Control+Alt+R", "Control+Alt+S"}},
      {"blank pause", "Control+Alt+R", "Control+Alt+S", "   ", {"Control+Alt+R", "Control+Alt+S"}},
      {"unparsable", "Control+Alt+Nope", "Control++S", "Control+Alt", {}},
      {"front-end names",
       "Control+Shift+Digit4",
       "Super+F5",
       "Alt+ArrowUp",
       {"Control+Shift+4", "Super+F5", "Alt+ArrowUp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_shortcuts(c.record, c.screenshot, c.pause);
    // Emptied for each row, so a warning is traced to the row that caused it.
    logs.clear();
    EXPECT_EQ(shortcut_status(), Json::array());
    std::vector<KeyCombo> want;
    for (auto t : c.held) want.push_back(combo(t));
    // Equality covers the order as well, record before screenshot before pause, and shows that
    // nothing from the row before is still held.
    EXPECT_EQ(registered(), want);
    EXPECT_TRUE(logs.find("global shortcut unavailable").empty()) << "empty or unreadable texts log nothing";
  }
  // The stored bindings follow the last registration; an unreadable text leaves no binding.
  auto b = state->bindings.get();
  EXPECT_EQ(b.record, combo("Control+Shift+4"));
  EXPECT_EQ(b.pause, combo("Alt+ArrowUp"));
  // The row before left bindings for record and pause. An unreadable and an empty text must each
  // clear theirs instead of leaving the old combination active.
  set_shortcuts("Control+Alt+Nope", "Control+Alt+S", "");
  app::register_shortcuts(app);
  b = state->bindings.get();
  EXPECT_FALSE(b.record);
  EXPECT_EQ(b.screenshot, combo("Control+Alt+S"));
  EXPECT_FALSE(b.pause);
}

// One refusal does not stop the rest: pause comes after screenshot and is still registered. The
// binding follows the setting, not the shell's consent.
TEST_F(ShortcutsTest, RefusedCombinationIsLoggedReportedAndStillBound) {
  shell.refuse_shortcuts = {combo("Control+Alt+S")};
  EXPECT_EQ(shortcut_status(), Json::array({"screenshot"}));
  auto warned = logs.find("global shortcut unavailable");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_EQ(warned[0].field("shortcut"), "screenshot");
  EXPECT_EQ(warned[0].field("error"), "shortcut already in use by another application");
  EXPECT_EQ(registered(), (std::vector<KeyCombo>{combo("Control+Alt+R"), combo("Control+Alt+P")}));
  EXPECT_EQ(state->bindings.get().screenshot, combo("Control+Alt+S"));

  shell.refuse_shortcuts = {combo("Control+Alt+P"), combo("Control+Alt+R")};
  // The names come in the order of registration, record then pause, although the refusals were
  // listed the other way round.
  EXPECT_EQ(app::register_shortcuts(app), (std::vector<std::string>{"record", "pause"}));
}

// While the teleprompter is open, its five keys are registered after the three from the settings,
// making eight in all.
TEST_F(ShortcutsTest, TeleprompterKeysWhileItIsOpen) {
  state->prompter.set_open(true);
  EXPECT_EQ(shortcut_status(), Json::array());
  std::vector<KeyCombo> want = {combo("Control+Alt+R"), combo("Control+Alt+S"), combo("Control+Alt+P")};
  for (const char* key : {"Space", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"})
    want.push_back(combo((std::string("Control+Alt+Shift+") + key).c_str()));
  EXPECT_EQ(registered(), want);

  for (const auto& key : app::prompter::keys()) shell.refuse_shortcuts.push_back(key.combo);
  shell.refuse_shortcuts.push_back(combo("Control+Alt+R"));
  // Five refused teleprompter keys are summed up as the single name "prompter" in the answer,
  // while the log keeps one warning for each key.
  EXPECT_EQ(shortcut_status(), Json::array({"record", "prompter"}));
  auto warned = logs.find("teleprompter shortcut unavailable");
  ASSERT_EQ(warned.size(), 5u);
  EXPECT_EQ(warned[0].field("action"), "toggle");
  EXPECT_EQ(warned[4].field("action"), "faster");

  // Closing the teleprompter: the next registration leaves its keys out.
  state->prompter.set_open(false);
  shell.refuse_shortcuts.clear();
  EXPECT_EQ(shortcut_status(), Json::array());
  EXPECT_EQ(registered().size(), 3u);
}

TEST_F(ShortcutsTest, RegistrationDropsWhateverWasHeldBeforeButTheOpenOverlaysEscape) {
  // Registered by hand with no overlay open, so nothing justifies keeping it through the next
  // registration.
  ASSERT_TRUE(shell.register_shortcut(combo("Escape")));  // left over from an overlay now gone
  app::register_shortcuts(app);
  auto held = registered();
  EXPECT_EQ(std::count(held.begin(), held.end(), combo("Escape")), 0);
  EXPECT_EQ(held.size(), 3u);

  // Registering anew while the overlay is open (the settings applied, the teleprompter opened from
  // the selection view) keeps the overlay's Escape, and Escape still closes it.
  ASSERT_TRUE(app::open_select_overlay_mode(app, true, false, false));
  state->prompter.set_open(true);
  app::register_shortcuts(app);
  held = registered();
  // Exactly one: kept or registered again, but not doubled.
  EXPECT_EQ(std::count(held.begin(), held.end(), combo("Escape")), 1);
  // Three from the settings, five for the teleprompter and the overlay's Escape, nine in all.
  EXPECT_EQ(held.size(), 3u + 5u + 1u);
  press("Escape");
  EXPECT_FALSE(shell.has_window("select"));
  state->prompter.set_open(false);
}

// The modifiers must match exactly. Space without Shift, or with Super added, gives no action, and
// neither does a key outside the five. The lookup does not ask whether the teleprompter is open.
TEST_F(ShortcutsTest, TeleprompterActionTable) {
  struct Row {
    const char* text;
    std::optional<std::string_view> action;
  } rows[] = {
      {"Control+Alt+Shift+Space", "toggle"},           {"Control+Alt+Shift+ArrowUp", "back"},
      {"Control+Alt+Shift+ArrowDown", "forward"},      {"Control+Alt+Shift+ArrowLeft", "slower"},
      {"Control+Alt+Shift+ArrowRight", "faster"},      {"Control+Alt+Space", std::nullopt},
      {"Control+Alt+Shift+Super+Space", std::nullopt}, {"Control+Alt+Shift+S", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(app::prompter::action_for(combo(row.text)), row.action) << row.text;
}

// The three bound combinations are released but never pressed, so an action on release would show
// up as an event, a log entry or a closed window.
TEST_F(ShortcutsTest, ReleasesAndEscapeWithoutOverlayDoNothing) {
  app::register_shortcuts(app);
  for (const char* text : {"Control+Alt+R", "Control+Alt+S", "Control+Alt+P", "Escape"})
    app::handle_global_shortcut(app, combo(text), KeyState::released);
  press("Escape");
  EXPECT_TRUE(sent_so_far().empty());
  EXPECT_TRUE(logs.find("recording toggle failed").empty());
  EXPECT_TRUE(logs.find("select overlay failed").empty());
  auto lock = shell.lock();
  EXPECT_TRUE(shell.closed.empty());
}

TEST_F(ShortcutsTest, EscapeCancelsAnOpenOverlayAndDropsTheCamera) {
  ASSERT_TRUE(shell.create_window({.label = "select", .url = "index.html#select"}));
  ASSERT_TRUE(shell.create_window({.label = "camera", .url = "index.html#camera"}));
  // The camera flag and the chosen region are set by hand beside the two windows, so the test can
  // see that cancelling clears the state as well as the screen.
  state->camera_on = true;
  state->record_region.set(capture::Region{0, 0, 640, 480});

  press("Escape");

  {
    auto lock = shell.lock();
    // The order counts: the overlay closes before the camera bubble.
    EXPECT_EQ(shell.closed, (std::vector<std::string>{"select", "camera"}));
    size_t broadcasts = 0;
    for (const auto& e : shell.emitted) broadcasts += e.event == "state";
    // The camera going off changes the shown state and is broadcast once, not once for each window
    // closed.
    EXPECT_EQ(broadcasts, 1u);
  }
  EXPECT_FALSE(state->camera_on.load());
  // A region left behind by a cancelled selection could otherwise be taken for the one to record
  // next.
  EXPECT_FALSE(state->record_region.get());
  auto events = sent_so_far();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app_selection_cancelled");

  // Without the camera bubble only the overlay closes, and nothing is broadcast.
  ASSERT_TRUE(shell.create_window({.label = "select", .url = "index.html#select"}));
  press("Escape");
  auto lock = shell.lock();
  // The list still holds the two windows from the first press, so a third entry means that just
  // one more was closed.
  EXPECT_EQ(shell.closed.size(), 3u);
  EXPECT_EQ(shell.closed.back(), "select");
}

TEST_F(ShortcutsTest, RecordPressIsCountedBeforeTheToggleStarts) {
  app::register_shortcuts(app);
  g_track_delay_ms = 100;  // a toggle started before the event was counted would log first
  press("Control+Alt+R");
  // The delay is a global that outlives this test, so it goes back to 0 as soon as the press has
  // been handled.
  g_track_delay_ms = 0;
  // Idle: the toggle opens the recording overlay.
  auto toggled = logs.wait_for("select overlay opened");
  ASSERT_EQ(toggled.size(), 1u);
  auto order = logs.messages();
  auto counted = std::find(order.begin(), order.end(), "analytics consulted");
  auto started = std::find(order.begin(), order.end(), "select overlay opened");
  // Both iterators point into one list, so the smaller one was logged first. If the count had
  // never been logged, its iterator would be the end of the list and the check would fail.
  EXPECT_LT(counted, started);
  auto events = sent_so_far();
  // The first event is the one under test; the toggle may send more after it, so the total is left
  // open.
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app_hotkey_used");
  EXPECT_EQ(events[0].properties.value("action", ""), "record");
}

// Presses are counted under the name of the matching setting, and a press without a match counts
// as "other". The shared combination shows that the search stops at the first match, since it is
// counted once, as record.
TEST_F(ShortcutsTest, EachPressIsNamedAndActedOn) {
  set_shortcuts("Control+Alt+R", "Control+Alt+R", "Control+Alt+P");  // two settings, one combination
  app::register_shortcuts(app);

  press("Control+Alt+R");  // counts as record, the first that matches
  // The toggle finishes after the press has returned, so the overlay has to be open before the
  // next line can close it.
  logs.wait_for("select overlay opened");
  app::close_select_overlay(app);
  press("Control+Alt+P");  // nothing records: the pause toggle has nothing to do
  press("Control+Alt+X");  // matches no binding
  set_shortcuts("Control+Alt+R", "Control+Alt+S", "Control+Alt+P");
  // The changed screenshot text takes effect only with this registration. Before it, the
  // combination pressed next would have counted as "other".
  app::register_shortcuts(app);
  press("Control+Alt+S");

  std::vector<std::string> actions;
  for (const auto& e : sent_so_far())
    if (e.name == "app_hotkey_used") actions.push_back(e.properties.value("action", ""));
  EXPECT_EQ(actions, (std::vector<std::string>{"record", "pause", "other", "screenshot"}));
  EXPECT_TRUE(logs.find("recording toggle failed").empty());
  EXPECT_TRUE(logs.find("pause shortcut failed").empty());
  EXPECT_TRUE(logs.find("select overlay failed").empty());
  // The record toggle opened the recording overlay, the screenshot shortcut the full-screen one.
  auto overlay = logs.find("select overlay opened");
  ASSERT_EQ(overlay.size(), 2u);
  EXPECT_EQ(overlay[0].field("record"), "true");
  EXPECT_EQ(overlay[1].field("record"), "false");
  EXPECT_EQ(overlay[1].field("full"), "true");
  EXPECT_EQ(overlay[1].field("window"), "false");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the pause task find nothing to do
}

// Escape and the teleprompter keys are taken out before the settings are looked at. Even when a
// setting claims one of them, a press starts no recording and no screenshot.
TEST_F(ShortcutsTest, EscapeAndTeleprompterCombinationsNeverFireASetting) {
  set_shortcuts("Escape", "Control+Alt+Shift+Space", "Control+Alt+P");
  app::register_shortcuts(app);
  press("Escape");
  press("Control+Alt+Shift+Space");  // teleprompter closed: nothing visible
  {
    auto lock = shell.lock();
    EXPECT_TRUE(shell.emitted.empty());
  }
  // The window alone is enough here: the open flag is not set, so the handler goes by the window
  // when it passes keys on.
  ASSERT_TRUE(shell.create_window({.label = "prompter", .url = "index.html#prompter"}));
  press("Control+Alt+Shift+Space");
  press("Control+Alt+Shift+ArrowRight");
  EXPECT_TRUE(sent_so_far().empty()) << "teleprompter keys and Escape are not counted";
  EXPECT_TRUE(logs.find("select overlay opened").empty());
  EXPECT_TRUE(logs.find("select overlay failed").empty());
  auto lock = shell.lock();
  // The press made before the window existed must not be delivered late, so there are exactly two
  // events.
  ASSERT_EQ(shell.emitted.size(), 2u);
  EXPECT_EQ(shell.emitted[0].target, "");
  EXPECT_EQ(shell.emitted[0].event, "prompter-key");
  EXPECT_EQ(shell.emitted[0].payload, "toggle");
  EXPECT_EQ(shell.emitted[1].payload, "faster");
}

}  // namespace
}  // namespace klavora::coretest
