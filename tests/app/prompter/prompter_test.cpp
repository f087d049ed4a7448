// The teleprompter over the recording FakeShell: its commands and prompter.json, the window's place
// and options, the frame and the pointer track's ignore list, the five shortcuts held while it is open,
// the keys handed to the view, and the tray's "Teleprompter" item.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "core/task_lanes.h"
#include "core_app_fixture.h"
#include "klavora/base/files.h"
#include "prompter/prompter.h"
#include "prompter/prompter_file.h"
#include "recording/cursor_track.h"
#include "windows/prompter_keys.h"
#include "wiring/dispatch.h"
#include "windows/global_shortcuts.h"
#include "wiring/tray_menu.h"

namespace klavora::coretest {
namespace {

namespace pr = app::prompter;
using shell::KeyCombo;
using shell::Rect;

// Drives the teleprompter through the program's own entry points (commands, window events, global
// shortcuts, the tray menu) and checks the result in prompter.json, in `state->prompter` and in
// what the fake shell recorded. Opening a window posts the reading of its frame, so a test calls
// run_posted() before it looks at the frame or the ignore list. Closing takes a destroyed event,
// and the file may be read only once the task lanes are idle. Placement is also tested alone, as a
// function of the saved frame, the monitors and the work area.
constexpr const char* kFresh = R"({"script":"","speed":4,"size":34,"autoplay":true,"frame":null})";

// Caps the size of files this process writes while it lives.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the cap is set, because its default action ends the process;
  // ignored, it lets an oversized write fail with an error instead. Only the soft limit is
  // lowered: the hard limit stays, so the destructor can raise the soft one again without
  // privileges. The cap holds for the whole process, other threads included, so keep its scope
  // small.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  // Undoes the constructor in reverse: the limit is lifted before the signal handler returns, so
  // the cap is never in force with the deadly default action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

class PrompterTest : public CoreFixture {
 protected:
  // The directory must exist before a test puts its own prompter.json there or lists the folder.
  PrompterTest() { std::filesystem::create_directories(state->settings_path.parent_path()); }

  std::filesystem::path file() const { return pr::file_path(state->settings_path); }
  std::string file_text() const { return testing::read_file(file()); }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
  // the failure recorded.
  void write(const std::string& text) { ASSERT_TRUE(files::write_atomic(file(), text)); }

  // Sends the command as the "prompter" window would and blocks until the answer comes, from
  // whichever thread gives it. Nothing posted to the main thread is run meanwhile, so a command
  // that answered only from posted work would hang here. A second answer would throw, since a
  // promise can be set once.
  Result<Json> command(const std::string& name, Json args = Json::object()) {
    std::promise<Result<Json>> answer;
    auto got = answer.get_future();
    app::dispatch_command(app, {"prompter", "app://localhost", name, std::move(args)},
                          [&](Result<Json> r) { answer.set_value(std::move(r)); });
    return got.get();
  }

  // Returns a copy taken under the shell's lock, so callers can go through it without holding the
  // lock.
  std::vector<KeyCombo> held() {
    auto lock = shell.lock();
    return shell.shortcuts;
  }
  // Counts just the combinations that map to a teleprompter action, leaving out the program's
  // other shortcuts.
  size_t prompter_keys_held() {
    size_t n = 0;
    for (const auto& c : held())
      if (pr::action_for(c)) ++n;
    return n;
  }
  shell::WindowOptions options() {
    auto lock = shell.lock();
    return shell.windows.at("prompter").options;
  }
  // Moving, resizing or closing a window in the fake shell does not reach the program by itself;
  // each test must send the matching event, or leave it out on purpose.
  void event(shell::WindowEvent e) { app::handle_window_event(app, {"prompter", e, {}, {}}); }
  // The window moves first and the event follows, because the handler asks the shell for the
  // geometry when the event arrives.
  void move_to(double x, double y) {
    ASSERT_TRUE(shell.move_window("prompter", {x, y}));
    event(shell::WindowEvent::moved);
  }
  // The window is already gone from the shell when the destroyed event arrives, so the frame that
  // gets saved has to be one remembered earlier.
  void destroy() {
    ASSERT_TRUE(shell.close_window("prompter"));
    event(shell::WindowEvent::destroyed);
    app.task_lanes().wait_idle();  // the frame is written off the main thread
  }
  // The events add up over a test: a later call returns the earlier ones again, so "no second
  // event" shows as a count that stays at 1.
  std::vector<SentEvent> opened_events() {
    std::vector<SentEvent> out;
    for (auto& e : events_until_marker())
      if (e.name == "app_prompter_opened") out.push_back(e);
    return out;
  }
};

TEST_F(PrompterTest, GetAnswersTheDefaultWithoutAFileAndSaveClampsAndWritesCompact) {
  EXPECT_EQ(command("get_prompter").value(), Json::parse(kFresh));
  EXPECT_FALSE(std::filesystem::exists(file())) << "reading writes nothing";

  // The rows build on one another, as each save changes only the arguments it is given. Speed 25
  // is stored as 10 in the second row and is still 10 in the third, which sends only size and
  // script. Their order therefore matters.
  struct Row {
    Json args;
    const char* stored;
  } rows[] = {
      {{{"speed", 0}}, R"({"script":"","speed":1,"size":34,"autoplay":true,"frame":null})"},
      {{{"speed", 25}, {"size", 8}}, R"({"script":"","speed":10,"size":16,"autoplay":true,"frame":null})"},
      {{{"size", 200}, {"script", "Hello"}}, R"({"script":"Hello","speed":10,"size":96,"autoplay":true,"frame":null})"},
      {{{"autoplay", false}, {"script", nullptr}, {"speed", nullptr}},
       R"({"script":"Hello","speed":10,"size":96,"autoplay":false,"frame":null})"},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(command("save_prompter", row.args).value(), Json(nullptr)) << row.args.dump();
    EXPECT_EQ(file_text(), row.stored) << row.args.dump();
  }

  // Every argument null rewrites what was read, within the bounds and compact; the frame stays.
  write(R"({ "script": "Hand edited", "speed": 0, "size": 100, "frame": [5, 6, 700, 300] })");
  // The bounds apply on reading too: the file still says 0 while the answer says 1.
  EXPECT_EQ(command("get_prompter").value()["speed"], 1);
  ASSERT_TRUE(
      command("save_prompter", {{"script", nullptr}, {"speed", nullptr}, {"size", nullptr}, {"autoplay", nullptr}}));
  EXPECT_EQ(file_text(),
            R"({"script":"Hand edited","speed":1,"size":96,"autoplay":true,"frame":[5.0,6.0,700.0,300.0]})");

  // A value of the wrong type is refused by the dispatcher before anything is written.
  EXPECT_FALSE(command("save_prompter", {{"speed", -1}}));
  EXPECT_FALSE(command("save_prompter", {{"script", 5}}));
  EXPECT_EQ(file_text(),
            R"({"script":"Hand edited","speed":1,"size":96,"autoplay":true,"frame":[5.0,6.0,700.0,300.0]})");
}

TEST_F(PrompterTest, AnOverLongScriptIsCutAtACharacterBoundary) {
  // The script is 200,006 bytes long and the limit falls after the first of the three bytes of
  // "€", so the whole character goes and 199,999 letters remain.
  std::string script = std::string(199'999, 'a') + "€" + "more";
  ASSERT_TRUE(command("save_prompter", {{"script", script}}));
  auto stored = command("get_prompter").value()["script"].get<std::string>();
  EXPECT_EQ(stored, std::string(199'999, 'a'));
}

TEST_F(PrompterTest, AnUnreadableFileIsSetAsideBeforeASaveWritesOverIt) {
  // One bad value, the negative speed, makes the reader refuse the whole file, though its script
  // is intact. A save that simply replaced the file would lose that text.
  const std::string broken = R"({"script":"My only copy of the talk","speed":-1})";
  write(broken);
  EXPECT_EQ(command("get_prompter").value(), Json::parse(kFresh)) << "read as the default document, silently";
  EXPECT_TRUE(logs.find("unreadable teleprompter file set aside").empty());
  EXPECT_EQ(file_text(), broken) << "reading moves nothing";

  ASSERT_TRUE(command("save_prompter", {{"script", "New"}}));
  EXPECT_EQ(file_text(), R"({"script":"New","speed":4,"size":34,"autoplay":true,"frame":null})");
  // The name is matched by its beginning only; what follows "unreadable-" is left open.
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    if (entry.path().filename().string().rfind("prompter.json.unreadable-", 0) == 0) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::read_file(aside[0]), broken);
  EXPECT_EQ(logs.find("unreadable teleprompter file set aside").size(), 1u);

  // A readable file is simply replaced; nothing more is set aside.
  ASSERT_TRUE(command("save_prompter", {{"script", "Newer"}}));
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    count += entry.path().filename().string().rfind("prompter.json.unreadable-", 0) == 0;
  EXPECT_EQ(count, 1u);
}

TEST_F(PrompterTest, AFailedWriteLeavesTheOldFileAndStillAnswersNull) {
  const std::string kept = R"({"script":"Keep me","speed":4,"size":34,"autoplay":true,"frame":null})";
  write(kept);
  {
    // Files may grow to 1,000 bytes only (root ignores permissions, not this limit): the new text
    // cannot be written whole.
    FileSizeLimit limit(1000);
    // The answer is null even though nothing was saved, so the view learns nothing of the failure;
    // the log is the only place where it shows.
    EXPECT_EQ(command("save_prompter", {{"script", std::string(5000, 'x')}}).value(), Json(nullptr));
  }
  EXPECT_EQ(file_text(), kept);
  auto warned = logs.find("teleprompter script not saved");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("error"), "<absent>");
  // The dot at the end of the searched text matters: "prompter.json" itself does not match, but a
  // leftover temporary file or a set-aside copy named after it would.
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    EXPECT_EQ(entry.path().filename().string().find("prompter.json."), std::string::npos) << entry.path();
}

TEST(PrompterPlacement, TheSavedFrameIsUsedOnlyWhenItLiesOnAMonitor) {
  const app::WorkArea area{0, 28, 1280, 772, 1};
  // The rows below fix the probe point at 40 right of and 20 below the frame's corner, with a
  // monitor's edges counted as inside. A frame at y 1060 probes 1080, the second monitor's bottom
  // edge, and is kept; 1061 is not. The frame at 100, 781 probes 140, 801: below the first monitor
  // and left of the second, so it is refused although the second reaches further down.
  const std::vector<Rect> two = {Rect{0, 0, 1280, 800}, Rect{1280, 0, 1920, 1080}};
  // Worked out from the work area: x is 0 + (1280 - 640) / 2 = 320 and y is 28 + 12 = 40.
  const pr::Placement fallback{{320, 40}, 640, 260};
  struct Row {
    const char* name;
    std::optional<pr::Frame> frame;
    std::vector<Rect> monitors;
    pr::Placement want;
  } rows[] = {
      {"no frame", std::nullopt, two, fallback},
      {"on the first monitor", pr::Frame{100, 200, 700, 300}, two, {{100, 200}, 700, 300}},
      {"on the second monitor", pr::Frame{2000, 500, 500, 200}, two, {{2000, 500}, 500, 200}},
      {"hanging off the left, its probe point still inside",
       pr::Frame{-40, -20, 640, 260},
       two,
       {{-40, -20}, 640, 260}},
      {"probe point one past the left edge", pr::Frame{-40.5, 100, 640, 260}, two, fallback},
      {"probe point on the bottom edge", pr::Frame{2000, 1060, 640, 260}, two, {{2000, 1060}, 640, 260}},
      {"probe point below every monitor", pr::Frame{2000, 1061, 640, 260}, two, fallback},
      {"probe point below the first monitor only", pr::Frame{100, 781, 640, 260}, two, fallback},
      {"a monitor since removed", pr::Frame{2000, 500, 500, 200}, {Rect{0, 0, 1280, 800}}, fallback},
      {"monitors cannot be listed", pr::Frame{100, 200, 700, 300}, {}, fallback},
  };
  for (const auto& row : rows) EXPECT_EQ(pr::placement(row.frame, row.monitors, area), row.want) << row.name;
  // The default place is centred in the work area, 12 points below its top.
  EXPECT_EQ(pr::placement(std::nullopt, two, app::WorkArea{100, 50, 1000, 600, 1}),
            (pr::Placement{{280, 62}, 640, 260}));
}

TEST_F(PrompterTest, OpeningBuildsTheWindowHoldsTheKeysAndTellsThePointerTrack) {
  shell.work_area_rect = Rect{0, 28, 1280, 772};
  // The title bar counts for the pointer track but not for the frame: the frame keeps the content
  // height of 260, while the ignored region is 260 + 24 = 284 high from the same corner.
  shell.title_bar = 24;
  // A script of white space alone counts as no script in the event checked below.
  ASSERT_TRUE(command("save_prompter", {{"script", "  \n "}}));
  ASSERT_EQ(command("open_prompter").value(), Json(nullptr));

  auto o = options();
  EXPECT_EQ(o.url, "index.html#prompter");
  EXPECT_EQ(o.title, "Teleprompter");
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 260);
  EXPECT_EQ(o.min_width, 320);
  EXPECT_EQ(o.min_height, 140);
  ASSERT_TRUE(o.position);
  EXPECT_EQ(o.position->x, 320);
  EXPECT_EQ(o.position->y, 40);
  EXPECT_TRUE(o.resizable && o.always_on_top && o.all_workspaces && o.focused && o.decorations);
  EXPECT_FALSE(o.minimizable || o.maximizable || o.transparent);

  EXPECT_TRUE(state->prompter.open());
  EXPECT_EQ(prompter_keys_held(), 5u);
  EXPECT_EQ(held().size(), 8u) << "the record, screenshot and pause keys stay";
  shell.run_posted();  // the frame is read on the main thread
  EXPECT_EQ(state->prompter.frame(), (pr::Frame{320, 40, 640, 260}));
  EXPECT_EQ(app::ignored_rects(*state), (std::vector<capture::Region>{{320, 40, 640, 284}}));
  auto opened = opened_events();
  ASSERT_EQ(opened.size(), 1u);
  // The default given to value() is the opposite of what is expected, so a missing property fails
  // the test too.
  EXPECT_EQ(opened[0].properties.value("has_script", true), false);

  // Opening again shows, un-minimises and focuses it: no second window, no event, the frame not re-read.
  ASSERT_TRUE(shell.hide_window("prompter"));
  ASSERT_TRUE(shell.move_window("prompter", {0, 0}));  // moved without an event reaching us
  ASSERT_TRUE(command("open_prompter"));
  shell.run_posted();
  EXPECT_EQ(shell.window_visible("prompter"), true);
  EXPECT_EQ(shell.unminimized, std::vector<std::string>{"prompter"});
  EXPECT_EQ(shell.created.size(), 1u);
  // The window really stands at 0, 0 by now; the old frame shows that opening again did not ask
  // for its geometry.
  EXPECT_EQ(state->prompter.frame(), (pr::Frame{320, 40, 640, 260}));
  EXPECT_EQ(opened_events().size(), 1u) << "no second event";
}

TEST_F(PrompterTest, MovesUpdateTheIgnoreListAtOnceAndTheFileOnlyAtClose) {
  ASSERT_TRUE(command("save_prompter", {{"script", "Read me"}}));
  ASSERT_TRUE(command("open_prompter"));
  shell.run_posted();
  EXPECT_EQ(opened_events().at(0).properties.value("has_script", false), true);

  move_to(50, 60);
  EXPECT_EQ(app::ignored_rects(*state), (std::vector<capture::Region>{{50, 60, 640, 260}}));
  ASSERT_TRUE(shell.resize_window("prompter", 500, 200));
  event(shell::WindowEvent::resized);
  EXPECT_EQ(app::ignored_rects(*state), (std::vector<capture::Region>{{50, 60, 500, 200}}));
  // Two moves have been taken in by now, yet the file still has no frame: dragging a window must
  // not write to disk at every step.
  EXPECT_EQ(file_text(), R"({"script":"Read me","speed":4,"size":34,"autoplay":true,"frame":null})");

  // A window that cannot be asked leaves frame and list as they were.
  shell.refuse_geometry = true;
  move_to(70, 80);
  EXPECT_EQ(app::ignored_rects(*state), (std::vector<capture::Region>{{50, 60, 500, 200}}));
  shell.refuse_geometry = false;

  // The window was last put at 70, 80, but that place could not be read. The file therefore gets
  // 50, 60, the last frame the program managed to learn.
  destroy();
  EXPECT_FALSE(state->prompter.open());
  EXPECT_TRUE(app::ignored_rects(*state).empty());
  EXPECT_EQ(file_text(), R"({"script":"Read me","speed":4,"size":34,"autoplay":true,"frame":[50.0,60.0,500.0,200.0]})");
  EXPECT_EQ(prompter_keys_held(), 0u);
  EXPECT_EQ(held().size(), 3u);

  // The next opening uses the saved frame; after the monitor went, the default place.
  ASSERT_TRUE(command("open_prompter"));
  EXPECT_EQ(options().position->x, 50);
  EXPECT_EQ(options().width, 500);
  destroy();
  // The saved frame probes 90, 80, left of the only remaining monitor, which starts at x 1000. The
  // default place then comes from the work area, not from this list.
  shell.monitor_rects = {Rect{1000, 0, 1280, 800}};
  ASSERT_TRUE(command("open_prompter"));
  EXPECT_EQ(options().position->x, 320);
  EXPECT_EQ(options().width, 640);
}

TEST_F(PrompterTest, KeysReachTheViewOnlyWhileTheWindowExists) {
  // Calls the handler directly, whether or not the shell holds the key. A press that arrives with
  // no window open must thus be dropped by the program itself.
  auto press = [&](const char* text) {
    app::handle_global_shortcut(app, shell::parse_key_combo(text).value(), shell::KeyState::pressed);
  };
  auto keys_sent = [&] {
    std::vector<std::string> out;
    auto lock = shell.lock();
    for (const auto& e : shell.emitted)
      if (e.event == "prompter-key") out.push_back(e.payload.get<std::string>());
    return out;
  };
  press("Control+Alt+Shift+Space");
  // The same check one level lower: dispatch is called without going through the shortcut handler.
  pr::dispatch(app, "toggle");
  EXPECT_TRUE(keys_sent().empty());

  ASSERT_TRUE(command("open_prompter"));
  for (const char* key : {"Space", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"})
    press((std::string("Control+Alt+Shift+") + key).c_str());
  EXPECT_EQ(keys_sent(), (std::vector<std::string>{"toggle", "back", "forward", "slower", "faster"}));
  for (const auto& e : events_until_marker()) EXPECT_NE(e.name, "app_hotkey_used") << "the keys are not counted";

  ASSERT_TRUE(command("close_prompter"));
  // destroy() can't be used here, as the command has already closed the window; only the event is
  // still owed.
  event(shell::WindowEvent::destroyed);
  press("Control+Alt+Shift+Space");
  // The list of sent keys adds up over the test, so the five from before remain and the last press
  // added none.
  EXPECT_EQ(keys_sent().size(), 5u);
  EXPECT_EQ(command("close_prompter").value(), Json(nullptr)) << "closing a closed teleprompter is fine";
}

TEST_F(PrompterTest, RefusedKeysAreWarnedOnceAndTheWindowStillOpens) {
  for (const auto& key : pr::keys()) shell.refuse_shortcuts.push_back(key.combo);
  ASSERT_TRUE(command("open_prompter"));
  EXPECT_TRUE(state->prompter.open());
  // All five keys were refused, yet there is one warning for the lot, not one per key.
  EXPECT_EQ(logs.find("some teleprompter shortcuts are taken by another app").size(), 1u);
}

TEST_F(PrompterTest, FailuresToOpenAreAnsweredAndLeaveItClosed) {
  // An empty work area is taken as having no monitor. It is put right before the window is
  // refused, so that each error comes from its own step.
  shell.work_area_rect = Rect{0, 0, 0, 0};
  EXPECT_EQ(command("open_prompter").error(), "no primary monitor");
  shell.work_area_rect = Rect{0, 0, 1280, 800};
  shell.refuse_windows = {"prompter"};
  EXPECT_EQ(command("open_prompter").error(), "window refused");
  // Checked after both failures: neither may leave the teleprompter marked open or its keys held.
  EXPECT_FALSE(state->prompter.open());
  EXPECT_EQ(prompter_keys_held(), 0u);
  EXPECT_TRUE(opened_events().empty());
}

TEST_F(PrompterTest, TheTrayItemOpensItOrShowsWhyNot) {
  ASSERT_TRUE(app::build_tray(app));
  // The popover has to exist and be visible first, or the check that it hides would prove nothing.
  ASSERT_TRUE(shell.create_window({.label = "tray", .visible = true}));
  shell.tray->on_menu("prompter");
  EXPECT_TRUE(shell.has_window("prompter"));
  EXPECT_EQ(shell.window_visible("tray"), false) << "the popover hides";
  auto events = events_until_marker();
  // Guards the two index accesses below, which also fix the order: the menu click is reported
  // before the opening.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "app_tray_menu");
  EXPECT_EQ(events[0].properties.value("item", ""), "prompter");
  EXPECT_EQ(events[1].name, "app_prompter_opened");

  // The window must be gone first. Otherwise the second click would just show the existing one and
  // never reach the refusal.
  destroy();
  shell.refuse_windows = {"prompter"};
  shell.tray->on_menu("prompter");
  // A menu click has no caller to answer, so the error text that the command would have returned
  // appears in the HUD instead.
  auto hud = state->hud_message.get();
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->title, "Klavora");
  EXPECT_EQ(hud->body, "window refused");
}

}  // namespace
}  // namespace klavora::coretest
