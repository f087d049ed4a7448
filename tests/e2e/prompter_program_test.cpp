// The teleprompter in the real program under Xvfb with a window manager (openbox): the tray's
// "Teleprompter" item opens its window, the five Control+Alt+Shift keys are the program's while it is
// open and free again after it closes, and a recording of the whole screen with the window over it
// does not hold the window's pixels (nor those of the toolbar, which opens once the recording runs).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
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

// A desktop painted by a small tiled pixmap, as xsetroot-style tools leave it: a 4 x 4 pixmap of one
// colour drawn as the root's background and published as _XROOTPMAP_ID, kept while this lives.
class TiledDesktop {
 public:
  explicit TiledDesktop(unsigned long rgb) : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    const Window root = DefaultRootWindow(dpy_);
    pixmap_ = XCreatePixmap(dpy_, root, 4, 4, static_cast<unsigned>(DefaultDepth(dpy_, DefaultScreen(dpy_))));
    GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
    XSetForeground(dpy_, gc, rgb);
    XFillRectangle(dpy_, pixmap_, gc, 0, 0, 4, 4);
    XFreeGC(dpy_, gc);
    XSetWindowBackgroundPixmap(dpy_, root, pixmap_);
    XClearWindow(dpy_, root);
    const Atom published = XInternAtom(dpy_, "_XROOTPMAP_ID", False);
    XChangeProperty(dpy_, root, published, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pixmap_),
                    1);
    XSync(dpy_, False);
  }
  ~TiledDesktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  TiledDesktop(const TiledDesktop&) = delete;
  TiledDesktop& operator=(const TiledDesktop&) = delete;
  bool ok() const { return dpy_ != nullptr && pixmap_ != 0; }

 private:
  Display* dpy_;
  Pixmap pixmap_ = 0;
};

// The file of the screenshot number `nth` the program's log says it saved, or "" when there is none
// within 30 s.
std::string wait_for_screenshot(const std::filesystem::path& log_file, std::size_t nth) {
  static const std::regex saved_line(R"(screenshot saved.*path=("?)([^"\n]+\.png))");
  std::string path;
  wait_until([&] {
    const std::string log = read_file(log_file);
    std::size_t seen = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), saved_line), end; it != end; ++it)
      if (++seen == nth) path = (*it)[2].str();
    return !path.empty();
  });
  return path;
}

// A rectangle of a PNG file's pixels, row by row.
std::vector<Rgb> file_pixels(const std::string& path, const WindowGeometry& g) {
  return rgb_pixels(
      run_command("convert '" + path + "' -crop " + geometry_text(g) + " -depth 8 rgb:- 2>/dev/null").out);
}

// `g` shrunk by `by` pixels on every side (the window manager's frame and the edges left aside).
WindowGeometry inset(WindowGeometry g, int by) { return {g.x + by, g.y + by, g.width - 2 * by, g.height - 2 * by}; }

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

long count_near(const std::vector<Rgb>& pixels, const Rgb& colour, int tolerance) {
  return std::count_if(pixels.begin(), pixels.end(), [&](const Rgb& p) { return near(p, colour, tolerance); });
}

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
  setenv("KLAVORA_LOG", kLogPageCommands, 1);  // the selection view listening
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

  // Record the whole screen: the tray's "Record screen" opens the overlay, a click picks the whole
  // screen, Enter starts, the item stops.
  const std::size_t before_overlay = read_file(log_file).size();
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string overlay = wait_for_selection_view(log_file, before_overlay);
  ASSERT_FALSE(overlay.empty()) << read_file(log_file);
  ASSERT_TRUE(record_whole_screen(overlay, log_file)) << read_file(log_file);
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
  ASSERT_EQ(run_command("xdotool windowactivate --sync " + prompter + " key alt+F4 2>/dev/null").status, 0);
  ASSERT_TRUE(wait_until([&] { return window_with_role("prompter").empty(); }, 30s)) << read_file(log_file);
  EXPECT_TRUE(wait_until([&] { return probe.free_keys() == 5; })) << "closed: the keys are free again";
  auto stored = read_file(data / "prompter.json");
  EXPECT_NE(stored.find(R"("script":"Good morning.\nToday we look at the numbers.")"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(R"("frame":null)"), std::string::npos) << stored;

  program.stop();
  openbox.stop();
}

TEST(ProgramPrompter, OnATiledDesktopScreenshotsAndRecordingsShowTheBackgroundWhereItStands) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  setenv("KLAVORA_LOG", kLogPageCommands, 1);  // the selection view listening
  ASSERT_FALSE(write_program_settings(home, R"({"show_countdown":false,"onboarded":true,"sounds":false})").empty());
  // Nothing but the root's background under our windows.
  const Rgb blue{0x30, 0x70, 0xc0};
  TiledDesktop desktop(0x3070c0);
  ASSERT_TRUE(desktop.ok());

  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));
  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));

  // The teleprompter, on screen.
  ASSERT_EQ(click_tray_item(tray, 3), 0);
  std::string prompter;
  ASSERT_TRUE(wait_until([&] { return !(prompter = window_with_role("prompter")).empty() && viewable(prompter); }))
      << read_file(log_file);
  const WindowGeometry at = inset(window_geometry(prompter), 4);
  ASSERT_TRUE(wait_until([&] {
    auto px = screen_pixels(at);
    return !px.empty() && std::count_if(px.begin(), px.end(), dark) > static_cast<long>(px.size() * 9 / 10);
  })) << "the teleprompter never showed on screen";

  // A screenshot of the whole screen (the tray's sixth item): the background where the teleprompter is.
  ASSERT_EQ(click_tray_item(tray, 6), 0);
  const std::string first = wait_for_screenshot(log_file, 1);
  ASSERT_FALSE(first.empty()) << read_file(log_file);
  const auto shot = file_pixels(first, at);
  ASSERT_EQ(shot.size(), static_cast<size_t>(at.width) * at.height) << first;
  EXPECT_EQ(count_near(shot, blue, 2), static_cast<long>(shot.size())) << "the teleprompter is in the screenshot";
  EXPECT_TRUE(viewable(prompter));

  // The notice card of that screenshot is one of our windows too, and it stays in screenshots. It sits
  // 18 pixels in from the screen's bottom right corner (380 x 74); without a compositing manager it is
  // cut to its drawn part, narrower than its window. Each card hides 3.2 s after it shows, which a
  // loaded machine may spend drawing it: screenshots one after the other keep one card up (each one's
  // notice moves the card shown), until one is taken while the card shows.
  const WindowGeometry card{1280 - 380 - 18, 800 - 74 - 18, 380, 74};
  auto card_drawn = [&](const std::vector<Rgb>& px) {
    return px.size() == 380u * 74 && px.size() - static_cast<std::size_t>(count_near(px, blue, 2)) > 1000;
  };
  bool card_in_shot = false;
  for (std::size_t shots = 2; shots <= 12 && !card_in_shot; ++shots) {
    const bool card_seen = card_drawn(screen_pixels(card));
    ASSERT_EQ(click_tray_item(tray, 6), 0);
    const std::string next = wait_for_screenshot(log_file, shots);
    ASSERT_FALSE(next.empty()) << read_file(log_file);
    card_in_shot = card_seen && card_drawn(file_pixels(next, card));
  }
  EXPECT_TRUE(card_in_shot) << "the notice card is left out of screenshots\n" << read_file(log_file);

  // A recording of the whole screen with the teleprompter and the toolbar over it: the background
  // stands in for both, not black.
  const std::size_t before_overlay = read_file(log_file).size();
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string overlay = wait_for_selection_view(log_file, before_overlay);
  ASSERT_FALSE(overlay.empty()) << read_file(log_file);
  ASSERT_TRUE(record_whole_screen(overlay, log_file)) << read_file(log_file);
  WindowGeometry toolbar;
  ASSERT_TRUE(wait_until([&] { return (toolbar = viewable_with_role("toolbar")).width > 0; }));
  std::this_thread::sleep_for(2s);  // recorded time with both windows up
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string video = wait_for_saved_recording(log_file);
  ASSERT_FALSE(video.empty()) << read_file(log_file);
  const std::string raw =
      run_command("ffmpeg -v error -sseof -1 -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
          .out;
  ASSERT_EQ(raw.size(), 1280u * 800 * 3) << video;
  const auto frame = rgb_pixels(raw);
  auto region = [&](const WindowGeometry& g) {
    std::vector<Rgb> out;
    for (int y = g.y; y < g.y + g.height; ++y)
      for (int x = g.x; x < g.x + g.width; ++x) out.push_back(frame[static_cast<size_t>(y) * 1280 + x]);
    return out;
  };
  const auto under_prompter = region(at);
  EXPECT_EQ(count_near(under_prompter, blue, 24), static_cast<long>(under_prompter.size()))
      << "the teleprompter's place is not the background in the recording";
  const auto under_toolbar = region(inset(toolbar, 4));
  EXPECT_EQ(count_near(under_toolbar, blue, 24), static_cast<long>(under_toolbar.size()))
      << "the toolbar's place is not the background in the recording";

  program.stop();
  openbox.stop();
}
