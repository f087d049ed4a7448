// The real program's first run with a fresh HOME: the welcome window opens once; "Done" closes it for
// good, settings.json keeps `onboarded`, and the next launch opens no window at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The windows of ours that are on the screen, by role.
std::vector<std::string> shown_roles() {
  std::vector<std::string> roles;
  for (const auto& id : window_ids()) {
    auto prop = run_command("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").out;
    auto q = prop.find('"');
    if (q == std::string::npos || !viewable(id)) continue;
    roles.push_back(prop.substr(q + 1, prop.rfind('"') - q - 1));
  }
  return roles;
}

// The functions a window's Motif hints offer (the second of the five numbers), when the hints name
// them (the first number's lowest bit); none otherwise.
std::optional<unsigned long> motif_functions(const std::string& id) {
  const std::string out = run_command("xprop -id " + id + " _MOTIF_WM_HINTS 2>/dev/null").out;
  unsigned long flags = 0, functions = 0;
  const auto eq = out.find("= ");
  if (eq == std::string::npos || std::sscanf(out.c_str() + eq + 2, "%li, %li", &flags, &functions) != 2)
    return std::nullopt;
  if ((flags & 1) == 0) return std::nullopt;
  return functions;
}

constexpr unsigned long kMinimize = 8;   // MWM_FUNC_MINIMIZE
constexpr unsigned long kMaximize = 16;  // MWM_FUNC_MAXIMIZE
constexpr unsigned long kClose = 32;     // MWM_FUNC_CLOSE

}  // namespace

// The two decorated windows on a desktop whose primary monitor lies right of another one, the screen's
// output on the primary monitor or (one wide screen split in two) on the other, which leaves the primary
// without an output of its own: each opens centred on the primary monitor, and what a window manager may
// offer on it is read from the hints it carries (some window managers, openbox among them, offer
// minimise whatever the hints say): the welcome window can be neither minimised nor maximised and stays
// out of the taskbar and the window switcher; the settings window can be minimised only, so it stays
// in them (minimised, it is found there); both can be closed.
TEST(Onboarding, WelcomeAndSettingsWindowsAreCentredOnThePrimaryMonitorAndOfferOnlyTheirFunctions) {
  const struct {
    const char* layout;
    const char* xrandr;
  } layouts[] = {
      {"the primary monitor holds the screen's output",
       "xrandr --setmonitor left 600/159x800/212+0+0 none >/dev/null 2>&1 && "
       "xrandr --setmonitor '*right' 680/180x800/212+600+0 screen >/dev/null 2>&1"},
      {"the primary monitor has no output of its own",
       "xrandr --setmonitor left 600/159x800/212+0+0 screen >/dev/null 2>&1 && "
       "xrandr --setmonitor '*right' 680/180x800/212+600+0 none >/dev/null 2>&1"},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.layout);
    XvfbServer xvfb("1280x800x24");
    ASSERT_TRUE(xvfb.ok());
    xvfb.export_display();
    if (run_command(layout.xrandr).status != 0) GTEST_SKIP() << "this X server cannot lay out RandR monitors";
    TempHome home;
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("NO_COLOR", "1", 1);
    const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
    ProgramRunner program;
    std::string tray;
    ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));

    std::string onboarding;
    ASSERT_TRUE(wait_until([&] {
      return !(onboarding = window_with_role("onboarding")).empty() && viewable(onboarding);
    })) << read_file(log_file);
    EXPECT_EQ(geometry_text(window_geometry(onboarding)), "520x460+680+170") << "centred on the primary monitor";
    const auto welcome = motif_functions(onboarding);
    ASSERT_TRUE(welcome) << run_command("xprop -id " + onboarding + " _MOTIF_WM_HINTS").out;
    EXPECT_EQ(*welcome & (kMinimize | kMaximize), 0u) << *welcome;
    EXPECT_NE(*welcome & kClose, 0u) << *welcome;
    const std::string welcome_state = run_command("xprop -id " + onboarding + " _NET_WM_STATE").out;
    EXPECT_NE(welcome_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << welcome_state;
    EXPECT_NE(welcome_state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << welcome_state;

    // "Check for updates…", the tray's ninth item, opens the settings window.
    ASSERT_EQ(click_tray_item(tray, 9), 0);
    std::string prefs;
    ASSERT_TRUE(wait_until([&] { return !(prefs = window_with_role("prefs")).empty() && viewable(prefs); }))
        << read_file(log_file);
    EXPECT_EQ(geometry_text(window_geometry(prefs)), "600x560+640+120") << "centred on the primary monitor";
    const auto settings = motif_functions(prefs);
    ASSERT_TRUE(settings) << run_command("xprop -id " + prefs + " _MOTIF_WM_HINTS").out;
    EXPECT_EQ(*settings & (kMinimize | kMaximize), kMinimize) << *settings;
    EXPECT_NE(*settings & kClose, 0u) << *settings;
    const std::string settings_state = run_command("xprop -id " + prefs + " _NET_WM_STATE").out;
    EXPECT_EQ(settings_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << settings_state;
    EXPECT_EQ(settings_state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << settings_state;
    program.stop();
  }
}

TEST(Onboarding, FirstRunShowsItOnceAndDoneEndsItForGood) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  const auto settings_file = home.data_home() / "com.orvendel.klavora" / "settings.json";
  setenv("KLAVORA_LOG", kLogPageCommands, 1);  // the welcome page listening

  {
    ProgramRunner first;
    ASSERT_TRUE(first.start({}, home.home() / "first.out"));
    std::string id;
    ASSERT_TRUE(wait_until([&] { return !(id = window_with_role("onboarding")).empty() && viewable(id); }))
        << read_file(home.home() / "first.out");
    auto info = window_info(id);
    EXPECT_NE(info.find("Width: 520"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 460"), std::string::npos) << info;
    EXPECT_NE(run_command("xprop -id " + id + " WM_NAME").out.find("\"Welcome to Klavora\""), std::string::npos);
    EXPECT_EQ(shown_roles(), std::vector<std::string>{"onboarding"});

    // "Done" sits at the right of the footer: one click, once the page listens.
    ASSERT_TRUE(wait_for_page(log_file, "onboarding")) << read_file(log_file);
    ASSERT_EQ(run_command("xdotool mousemove --window " + id + " 468 426 click 1").status, 0);
    ASSERT_TRUE(wait_until([&] { return window_with_role("onboarding").empty(); }, 60s))
        << "the welcome window did not close after Done\n"
        << read_file(log_file);
    EXPECT_NE(read_file(settings_file).find("\"onboarded\": true"), std::string::npos) << read_file(settings_file);
    first.stop();
  }

  // The next launch starts straight in the tray.
  ProgramRunner second;
  ASSERT_TRUE(second.start({}, home.home() / "second.out"));
  ASSERT_TRUE(wait_until([&] { return count_of(read_file(log_file), "Klavora is in the tray") == 2; }))
      << read_file(home.home() / "second.out");
  std::this_thread::sleep_for(2s);  // well past the 400 ms after which a first run shows the window
  EXPECT_EQ(window_with_role("onboarding"), "");
  EXPECT_TRUE(shown_roles().empty());
  EXPECT_NE(read_file(settings_file).find("\"onboarded\": true"), std::string::npos);
}
