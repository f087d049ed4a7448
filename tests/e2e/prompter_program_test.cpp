// The teleprompter in the real program under Xvfb with a window manager (openbox): the tray's
// "Teleprompter" item opens its window, the five Control+Alt+Shift keys are the program's while it is
// open and free again after it closes, and a recording of the whole screen with the window over it
// does not hold the window's pixels (nor those of the toolbar, which opens once the recording runs).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <fstream>
#include <regex>

#include "klavora/base/files.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

// Another X client trying the teleprompter's keys behind the program's back.
class KeyProbe {
 public:
  KeyProbe() : dpy_(XOpenDisplay(nullptr)) {}
  ~KeyProbe() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // Grabs Control+Alt+Shift+<keysym> on the root and lets go again; false on BadAccess (held by another).
  bool can_grab(KeySym keysym) {
    error_ = 0;
    auto* old = XSetErrorHandler(&KeyProbe::on_error);
    const KeyCode code = XKeysymToKeycode(dpy_, keysym);
    const unsigned mods = ControlMask | Mod1Mask | ShiftMask;
    XGrabKey(dpy_, code, mods, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    const bool granted = error_ == 0;
    if (granted) XUngrabKey(dpy_, code, mods, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return granted && error_ == 0;
  }
  // How many of the five keys another client can take now.
  int free_keys() {
    int n = 0;
    for (KeySym k : {XK_space, XK_Up, XK_Down, XK_Left, XK_Right}) n += can_grab(k);
    return n;
  }

 private:
  static int on_error(Display*, XErrorEvent* e) {
    error_ = e->error_code;
    return 0;
  }
  static inline int error_ = 0;
  Display* dpy_;
};

// The backdrop's colour, #00c000, after the round trip through the video's colour space.
bool greenish(const Rgb& p) { return p.g > 150 && p.r < 70 && p.b < 70; }
// The teleprompter's page, #121316, or its window manager frame: anything dark.
bool dark(const Rgb& p) { return p.r < 90 && p.g < 90 && p.b < 90; }

}  // namespace

TEST(ProgramPrompter, TrayOpensItKeysAreHeldWhileOpenAndRecordingsLeaveItOut) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  const auto data = write_program_settings(home, R"({"show_countdown":false,"onboarded":true,"sounds":false})");
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(klavora::files::write_atomic(data / "prompter.json",
                                           R"({"script":"Good morning.\nToday we look at the numbers."})"));
  Backdrop backdrop(0x00c000);
  ASSERT_TRUE(backdrop.ok());

  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));

  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));

  KeyProbe probe;
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe.free_keys(), 5) << "closed: the keys are nobody's";

  // The tray's third item, "Teleprompter".
  ASSERT_EQ(click_tray_item(tray, 3), 0);
  std::string prompter;
  ASSERT_TRUE(wait_until([&] { return !(prompter = window_with_role("prompter")).empty() && viewable(prompter); }))
      << read_file(log_file);
  EXPECT_NE(run_command("xprop -id " + prompter + " WM_NAME").out.find("\"Teleprompter\""), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return probe.free_keys() == 0; })) << "open: all five keys are the program's";

  // On screen the window covers the green backdrop with its dark page.
  const WindowGeometry at = window_geometry(prompter);
  ASSERT_GE(at.width, 320);
  ASSERT_GE(at.height, 140);
  ASSERT_TRUE(wait_until([&] {
    auto px = screen_pixels(at);
    return !px.empty() && std::count_if(px.begin(), px.end(), dark) > static_cast<long>(px.size() * 9 / 10);
  })) << "the teleprompter never showed on screen";

  // Record the whole screen: the tray's "Record screen" opens the overlay, Enter starts, the item stops.
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string overlay = wait_for_overlay();
  ASSERT_FALSE(overlay.empty());
  std::this_thread::sleep_for(1s);  // the page is loaded and listening for keys
  ASSERT_TRUE(press_return_until_recording(overlay, log_file)) << read_file(log_file);
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(viewable(prompter)) << "the teleprompter stays open over the recording";
  const std::string toolbar_window = window_with_role("toolbar");
  EXPECT_TRUE(!toolbar_window.empty() && viewable(toolbar_window)) << "the toolbar shows while recording";
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string video = wait_for_saved_recording(log_file);
  ASSERT_FALSE(video.empty()) << read_file(log_file);

  // The last second's frames: where the teleprompter was, the recording shows the backdrop behind it.
  auto raw =
      run_command("ffmpeg -v error -sseof -1 -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
          .out;
  ASSERT_EQ(raw.size(), 1280u * 800 * 3) << video;
  long inside = 0, green = 0, darkish = 0;
  for (int y = at.y + 4; y < at.y + at.height - 4; ++y) {
    for (int x = at.x + 4; x < at.x + at.width - 4; ++x) {
      const size_t i = (static_cast<size_t>(y) * 1280 + x) * 3;
      Rgb p{static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
            static_cast<unsigned char>(raw[i + 2])};
      ++inside;
      green += greenish(p);
      darkish += dark(p);
    }
  }
  EXPECT_EQ(darkish, 0) << "teleprompter pixels in the recording";
  // The toolbar (600 x 56, 18 px above the bottom) opened after the recording had started: it is left
  // out as well, since the windows to leave out are looked up again while recording.
  long toolbar_green = 0, toolbar_inside = 0;
  for (int y = 800 - 18 - 56 + 4; y < 800 - 18 - 4; ++y) {
    for (int x = 340 + 4; x < 940 - 4; ++x) {
      const size_t i = (static_cast<size_t>(y) * 1280 + x) * 3;
      ++toolbar_inside;
      toolbar_green += greenish({static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                                 static_cast<unsigned char>(raw[i + 2])});
    }
  }
  EXPECT_EQ(toolbar_green, toolbar_inside) << "toolbar pixels in the recording";
  const size_t corner = (static_cast<size_t>(790) * 1280 + 10) * 3;
  EXPECT_TRUE(greenish({static_cast<unsigned char>(raw[corner]), static_cast<unsigned char>(raw[corner + 1]),
                        static_cast<unsigned char>(raw[corner + 2])}))
      << "the backdrop is in the recording";
  EXPECT_GT(green, inside * 99 / 100) << green << " of " << inside;

  // Closed through the window manager (Alt+F4): the keys are free again and the frame is stored.
  ASSERT_TRUE(wait_until(
      [&] {
        run_command("xdotool windowactivate --sync " + prompter + " key alt+F4 2>/dev/null");
        return window_with_role("prompter").empty();
      },
      20s));
  EXPECT_TRUE(wait_until([&] { return probe.free_keys() == 5; })) << "closed: the keys are free again";
  auto stored = read_file(data / "prompter.json");
  EXPECT_NE(stored.find(R"("script":"Good morning.\nToday we look at the numbers.")"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(R"("frame":null)"), std::string::npos) << stored;

  program.stop();
  openbox.stop();
}
