// The program's see-through windows read back from the screen of a desktop without a compositing
// manager (openbox), whose primary monitor lies right of another one: the notice card is on the screen
// for its whole time counted from the first frame that shows it, and a click on it opens its capture
// and hides it; the popover's rounded corners show the desktop, not black.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

// The desktop under everything: one colour over the whole screen.
constexpr unsigned long kDesktop = 0x3050a0;
constexpr Rgb kDesktopRgb{0x30, 0x50, 0xa0};

// Pixels read straight from the X server, fast enough to follow a window frame by frame.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Rgb pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }

 private:
  Display* display_;
};

class SeeThroughWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    xvfb_.export_display();
    unsetenv("GDK_SCALE");
    // The primary monitor 600 pixels right of the root's corner.
    if (run_command("xrandr --setmonitor left 600/159x900/238+0+0 none >/dev/null 2>&1 && "
                    "xrandr --setmonitor '*right' 1000/265x900/238+600+0 screen >/dev/null 2>&1")
            .status != 0)
      GTEST_SKIP() << "this X server cannot lay out RandR monitors";
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("NO_COLOR", "1", 1);
    // Both talk to the display named now.
    desktop_ = std::make_unique<OtherClientWindows>();
    ASSERT_TRUE(desktop_->ok());
    ASSERT_TRUE(desktop_->add(0, 0, 1600, 900, kDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"));
    ASSERT_TRUE(start_window_manager(window_manager_, home_.home() / "openbox.out"));
    screen_ = std::make_unique<Screen>();
    ASSERT_TRUE(screen_->ok());
    ASSERT_TRUE(wait_until([&] { return screen_->pixel(800, 450) == kDesktopRgb; }, 20s));
  }

  void start_program() {
    ASSERT_FALSE(write_program_settings(home_, R"({"onboarded":true,"sounds":false})").empty());
    ASSERT_TRUE(start_in_tray(program_, home_.home() / "klavora.out", log_file_, tray_));
  }

  std::string log() { return read_file(log_file_); }

  XvfbServer xvfb_{"1600x900x24"};
  TempHome home_;
  std::unique_ptr<OtherClientWindows> desktop_;
  ProgramRunner window_manager_{"openbox"};
  ProgramRunner program_;
  std::unique_ptr<Screen> screen_;
  std::string tray_;
  std::filesystem::path log_file_ = home_.state_home() / "com.orvendel.klavora" / "klavora.log";
};

// The tray menu's "Screenshot full screen".
constexpr int kScreenshotFullScreen = 6;

// The notice card after a screenshot: from its first frame on the screen to its last at least the 3.2 s
// of an ordinary notice (its page loads while nothing shows; the time starts once the card is drawn).
// Then a second screenshot's card, clicked: the capture is handed to the image viewer and the card goes,
// before its time is up; the click's commands are the card's own (nothing refused).
TEST_F(SeeThroughWindows, TheNoticeCardShowsItsWholeTimeFromItsFirstFrameAndAClickOpensTheCapture) {
  // The image viewer: a desktop entry, the default for PNG pictures, that writes what it is given.
  const auto opened = home_.home() / "opened";
  const auto viewer = home_.home() / "bin/view";
  write_file(viewer, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened.string() + "'; done\n");
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  write_file(home_.data_home() / "applications/klavora-test-view.desktop",
             "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" + viewer.string() +
                 "\" %f\nMimeType=image/png;\nNoDisplay=true\n");
  write_file(home_.config_home() / "mimeapps.list", "[Default Applications]\nimage/png=klavora-test-view.desktop\n");
  start_program();

  // The card's place: the bottom right of the primary monitor, its card centred across the top.
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  ASSERT_EQ(click_tray_item(tray_, kScreenshotFullScreen), 0);
  const auto card = maps.wait_for_map("hud", 60s);
  ASSERT_TRUE(card) << log();
  EXPECT_EQ(card->x, 600 + 1000 - 380 - 18);
  EXPECT_EQ(card->y, 900 - 74 - 18);
  const int x = card->x + card->width / 2, y = card->y + 30;
  auto drawn = [&] { return !(screen_->pixel(x, y) == kDesktopRgb); };

  ASSERT_TRUE(wait_until(drawn, 30s)) << "the card was never drawn\n" << log();
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return !drawn(); }, 30s)) << "the card never went";
  const auto shown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
  EXPECT_GE(shown_ms.count(), 3200 - 150) << "the card was on the screen for less than its time";

  // The next notice, clicked as soon as its card shows.
  const std::size_t saved = log().find("screenshot saved");
  ASSERT_EQ(click_tray_item(tray_, kScreenshotFullScreen), 0);
  ASSERT_TRUE(wait_until([&] { return log().find("screenshot saved", saved + 1) != std::string::npos; }, 30s));
  ASSERT_TRUE(wait_until(drawn, 30s)) << "the second card was never drawn\n" << log();
  const auto second = std::chrono::steady_clock::now();
  ASSERT_EQ(run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").status, 0);
  ASSERT_TRUE(wait_until([&] { return !drawn(); }, 30s)) << "the card never went";
  // Its time (3.2 s from its first frame) was far from up: the click hid it.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - second).count(),
            2000)
      << "the click did not hide the card";
  std::string path;
  ASSERT_TRUE(wait_until([&] { return !(path = read_file(opened)).empty(); }, 30s)) << "nothing was opened\n" << log();
  EXPECT_NE(path.find(".png"), std::string::npos) << path;
  EXPECT_EQ(log().find("command from a foreign page refused"), std::string::npos) << log();
  program_.stop();
}

// The popover, shown from the tray: its page draws a card with rounded corners on a see-through
// ground; without a compositing manager the window is cut to what the page draws, so the corners show
// the desktop.
TEST_F(SeeThroughWindows, ThePopoversRoundedCornersShowTheDesktop) {
  start_program();
  const std::string popover = window_with_role("tray");
  ASSERT_FALSE(popover.empty());
  ASSERT_EQ(run_command("gdbus call --session --dest " + tray_ +
                        " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 900 0 "
                        ">/dev/null")
                .status,
            0);
  ASSERT_TRUE(wait_until([&] { return viewable(popover); }, 30s));
  const WindowGeometry g = window_geometry(popover);
  ASSERT_GT(g.width, 100);
  ASSERT_TRUE(wait_until([&] { return !(screen_->pixel(g.x + g.width / 2, g.y + 60) == kDesktopRgb); }, 30s))
      << "the popover was never drawn";
  const struct {
    const char* name;
    int x, y;
  } corners[] = {
      {"top left", g.x + 1, g.y + 1},
      {"top right", g.x + g.width - 2, g.y + 1},
      {"bottom left", g.x + 1, g.y + g.height - 2},
      {"bottom right", g.x + g.width - 2, g.y + g.height - 2},
  };
  for (const auto& corner : corners) {
    Rgb seen;
    EXPECT_TRUE(wait_until([&] { return (seen = screen_->pixel(corner.x, corner.y)) == kDesktopRgb; }, 10s))
        << corner.name << " corner: " << seen;
  }
  program_.stop();
}

}  // namespace
