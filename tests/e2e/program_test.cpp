// The real program under Xvfb with a temporary HOME: the hidden popover window, the tray item on the
// session bus, the single-instance hand-over and the start line in klavora.log.
#include <gtest/gtest.h>
#include <unistd.h>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

std::string tray_name(pid_t pid) {
  auto names = run_command("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.ListNames").out;
  std::string want = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  return names.find(want) != std::string::npos ? want : "";
}

int activate(const std::string& name) {
  return run_command("gdbus call --session --dest " + name +
                     " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 200 0 >/dev/null")
      .status;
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
  auto introspection = run_command("gdbus introspect --session --dest " + name + " --object-path /StatusNotifierItem").out;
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
  EXPECT_EQ(third.wait(30s), 0);
  EXPECT_TRUE(wait_until([&] { return !viewable(tray); }));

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
