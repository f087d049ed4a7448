// The real program under Xvfb with a temporary HOME: the hidden popover window, the tray item on the
// session bus, the single-instance hand-over, the start line in klavora.log, and every item of the
// tray's menu chosen over D-Bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

int activate(const std::string& name) {
  return run_command("gdbus call --session --dest " + name +
                     " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 200 0 >/dev/null")
      .status;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The log's lines holding `what`.
std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) out.push_back(line);
  return out;
}

// The tray menu's items by label, with the ids its D-Bus menu gives them.
std::map<std::string, int> tray_menu(const std::string& tray) {
  const std::string layout =
      run_command("gdbus call --session --dest " + tray +
                  " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'")
          .out;
  std::map<std::string, int> items;
  static const std::regex item(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item); it != std::sregex_iterator(); ++it)
    items[(*it)[2].str()] = std::stoi((*it)[1].str());
  return items;
}

}  // namespace

TEST(Program, StartsHiddenInTheTrayAndHandsOverToItsRunningInstance) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";

  ProgramRunner first;
  ASSERT_TRUE(first.start({}, home.home() / "first.out"));
  ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("Klavora is in the tray") != std::string::npos; }))
      << read_file(home.home() / "first.out");

  // The popover exists hidden at 330x560 and keeps out of the taskbar.
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = window_with_role("tray")).empty(); }));
  auto info = window_info(tray);
  EXPECT_NE(info.find("Width: 330"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 560"), std::string::npos) << info;
  EXPECT_FALSE(viewable(tray));

  // The tray item is on the session bus; Activate toggles the popover.
  std::string name;
  ASSERT_TRUE(wait_until([&] { return !(name = tray_name(first.pid())).empty(); }));
  auto introspection =
      run_command("gdbus introspect --session --dest " + name + " --object-path /StatusNotifierItem").out;
  EXPECT_NE(introspection.find("org.kde.StatusNotifierItem"), std::string::npos);
  ASSERT_EQ(activate(name), 0);
  ASSERT_TRUE(wait_until([&] { return viewable(tray); }));
  auto state = run_command("xprop -id " + tray + " _NET_WM_STATE").out;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  ASSERT_EQ(activate(name), 0);
  ASSERT_TRUE(wait_until([&] { return !viewable(tray); }));

  // A second launch (arguments are ignored) exits 0 and shows the running instance's popover; a third hides it.
  ProgramRunner second;
  ASSERT_TRUE(second.start({"--anything", "at all"}, home.home() / "second.out"));
  EXPECT_EQ(second.wait(30s), 0) << read_file(home.home() / "second.out");
  EXPECT_TRUE(wait_until([&] { return viewable(tray); }));
  ProgramRunner third;
  ASSERT_TRUE(third.start({}, home.home() / "third.out"));
  EXPECT_EQ(third.wait(30s), 0) << read_file(home.home() / "third.out");
  EXPECT_TRUE(wait_until([&] { return !viewable(tray); }));

  // A start with another runtime folder (another login session, sudo -E, a terminal with another
  // environment) over the same data folder does not run beside it either: it hands over too.
  const auto other_runtime = home.home() / "other-run";
  std::filesystem::create_directories(other_runtime);
  std::filesystem::permissions(other_runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1);
  ProgramRunner fourth;
  const bool fourth_started = fourth.start({}, home.home() / "fourth.out");
  setenv("XDG_RUNTIME_DIR", home.runtime_dir().c_str(), 1);
  ASSERT_TRUE(fourth_started);
  EXPECT_EQ(fourth.wait(30s), 0) << "it ran beside the first\n" << read_file(home.home() / "fourth.out");
  EXPECT_TRUE(wait_until([&] { return viewable(tray); }));

  // Still one instance, one start line.
  auto log = read_file(log_file);
  EXPECT_EQ(log.find("Klavora is in the tray"), log.rfind("Klavora is in the tray"));
  EXPECT_EQ(log.find("\x1b["), std::string::npos);
}

TEST(Program, WithoutADisplayItSaysSoAndExits101) {
  TempHome home;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ProgramRunner program;
  ASSERT_TRUE(program.start({}, home.home() / "out.log"));
  EXPECT_EQ(program.wait(30s), 101);
  EXPECT_NE(read_file(home.home() / "out.log").find("error while running Klavora"), std::string::npos)
      << read_file(home.home() / "out.log");
}

// Share links and the account are the user's alone: the data folder ends up 0700 even when it existed
// 0755 (an older version, the web view's storage), and the files that hold links are 0600.
TEST(Program, KeepsItsDataFolderAndLinkFilesPrivate) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  ::umask(022);
  const auto data = home.data_home() / "com.orvendel.klavora";
  const auto logs = home.state_home() / "com.orvendel.klavora";
  write_file(data / "captures.json", "[]");
  write_file(logs / "klavora.log", "");
  for (const auto& p : {data, logs}) std::filesystem::permissions(p, std::filesystem::perms(0755));
  for (const auto& p : {data / "captures.json", logs / "klavora.log"})
    std::filesystem::permissions(p, std::filesystem::perms(0644));

  ProgramRunner program;
  ASSERT_TRUE(program.start({}, home.home() / "program.out"));
  ASSERT_TRUE(wait_until([&] {
    return read_file(logs / "klavora.log").find("Klavora is in the tray") != std::string::npos;
  })) << read_file(home.home() / "program.out");
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions() & std::filesystem::perms::mask);
  };
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(logs), 0700u);
  EXPECT_EQ(mode(data / "captures.json"), 0600u);
  EXPECT_EQ(mode(logs / "klavora.log"), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(data / "webview")) << "the web view's storage is inside";
  program.stop();
}

// Each item of the tray's menu, chosen once through its D-Bus menu, does its job: the three that pick
// an area open the selection overlay in their mode, the teleprompter and the preferences windows
// show, a full-screen screenshot is saved, the capture folder is made and handed to the file browser,
// and quit ends the program with status 0.
TEST(Program, EveryTrayMenuItemDoesItsJob) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  ASSERT_FALSE(write_program_settings(home, R"({"onboarded":true,"sounds":false})").empty());
  // The file browser: a desktop entry, the default for folders, that writes what it is given.
  const auto opened = home.home() / "opened";
  const auto browser = home.home() / "bin/browse";
  write_file(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened.string() + "'; done\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  write_file(home.data_home() / "applications/klavora-test-browse.desktop",
             "[Desktop Entry]\nType=Application\nName=Browser\nExec=\"" + browser.string() +
                 "\" %u\nMimeType=inode/directory;\nNoDisplay=true\n");
  write_file(home.config_home() / "mimeapps.list",
             "[Default Applications]\ninode/directory=klavora-test-browse.desktop\n");

  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));
  auto menu = tray_menu(tray);
  auto choose = [&](const std::string& label) {
    ASSERT_TRUE(menu.contains(label)) << label;
    ASSERT_EQ(click_tray_item(tray, menu[label]), 0) << label;
  };
  auto log_after = [&](std::size_t from) {
    const std::string log = read_file(log_file);
    return from < log.size() ? log.substr(from) : std::string();
  };

  // The three that pick an area: the overlay in the item's mode ("select overlay opened" says which);
  // Escape closes it again.
  const struct {
    const char* label;
    const char* mode;
  } pickers[] = {
      {"Record screen", "record=true full=true window=false"},
      {"Record area", "record=true full=false window=false"},
      {"Screenshot area", "record=false full=false window=false"},
  };
  for (const auto& picker : pickers) {
    SCOPED_TRACE(picker.label);
    const std::size_t from = read_file(log_file).size();
    choose(picker.label);
    const std::string overlay = wait_for_overlay();
    ASSERT_FALSE(overlay.empty()) << log_after(from);
    ASSERT_TRUE(wait_until([&] { return log_after(from).find("select overlay opened") != std::string::npos; }));
    EXPECT_NE(log_after(from).find(picker.mode), std::string::npos) << log_after(from);
    // Logged once the overlay holds Escape: one press closes it.
    ASSERT_EQ(run_command("xdotool key Escape").status, 0);
    ASSERT_TRUE(wait_until([&] { return window_with_role("select").empty(); })) << "the overlay stayed";
  }

  choose("Teleprompter");
  std::string prompter;
  EXPECT_TRUE(wait_until([&] { return !(prompter = window_with_role("prompter")).empty() && viewable(prompter); }))
      << read_file(log_file);

  choose("Screenshot full screen");
  // The whole screen: a display, not a region of it.
  static const std::regex saved(R"re(screenshot saved.*path=("?)([^"\n]+\.png)"? target="Display)re");
  std::smatch shot;
  std::string log;
  ASSERT_TRUE(wait_until([&] { return std::regex_search(log = read_file(log_file), shot, saved); })) << log;
  EXPECT_TRUE(std::filesystem::is_regular_file(shot[2].str())) << shot[2].str();

  choose("Open capture folder");
  std::filesystem::path folder;
  ASSERT_TRUE(wait_until([&] {
    std::istringstream lines(read_file(opened));
    std::string line;
    if (!std::getline(lines, line)) return false;
    folder = line.rfind("file://", 0) == 0 ? line.substr(7) : line;
    return true;
  })) << read_file(log_file);
  EXPECT_EQ(folder.filename(), "Klavora");
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;

  choose("Check for updates…");
  std::string prefs;
  EXPECT_TRUE(wait_until([&] { return !(prefs = window_with_role("prefs")).empty() && viewable(prefs); }))
      << read_file(log_file);

  choose("Quit Klavora");
  EXPECT_EQ(program.wait(30s), 0) << read_file(log_file) << read_file(home.home() / "klavora.out");
}

// Two RandR monitors and neither of them primary: what the program places on the primary monitor's work
// area does not open and says why; its notices are logged instead of shown; a screenshot of the screen
// is still taken.
TEST(Program, WithoutAPrimaryMonitorNoticesAreLoggedAndNothingIsPlacedOnScreen) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  if (run_command("xrandr --setmonitor left 640/169x800/212+0+0 none >/dev/null 2>&1 && "
                  "xrandr --setmonitor right 640/169x800/212+640+0 screen >/dev/null 2>&1")
          .status != 0)
    GTEST_SKIP() << "this X server cannot lay out RandR monitors";
  const std::string monitors = run_command("xrandr --listmonitors").out;
  ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
  ASSERT_EQ(monitors.find('*'), std::string::npos) << monitors;
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  ASSERT_FALSE(write_program_settings(home, R"({"onboarded":true,"sounds":false})").empty());
  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));
  auto notices_logged = [&](std::size_t n) {
    return wait_until([&] { return count_of(read_file(log_file), "hud needs a monitor") >= n; });
  };

  // The teleprompter (the tray's third item) opens on the primary work area: its error is the notice.
  ASSERT_EQ(click_tray_item(tray, 3), 0);
  ASSERT_TRUE(notices_logged(1)) << read_file(log_file);
  // A screenshot of the whole screen (the sixth): saved, and its notice logged.
  ASSERT_EQ(click_tray_item(tray, 6), 0);
  ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("screenshot saved") != std::string::npos; }))
      << read_file(log_file);
  ASSERT_TRUE(notices_logged(2)) << read_file(log_file);
  // "Record screen" (the first) opens the selection overlay on the primary work area: refused too.
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  ASSERT_TRUE(notices_logged(3)) << read_file(log_file);

  const std::string log = read_file(log_file);
  for (const auto& line : lines_with(log, "hud needs a monitor"))
    EXPECT_NE(line.find("no primary monitor"), std::string::npos) << line;
  EXPECT_EQ(count_of(log, "teleprompter opened"), 0u) << log;
  EXPECT_EQ(windows_with_role("hud"), 0u) << "no notice card";
  EXPECT_EQ(windows_with_role("prompter"), 0u);
  EXPECT_EQ(windows_with_role("select"), 0u);
  program.stop();
}
