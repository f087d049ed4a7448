// The camera bubble in the real program under Xvfb with a window manager (openbox), with WebKit's
// made-up cameras (KLAVORA_TEST_CAMERA=1, a setting of test builds only): the setup bar's camera
// switch opens the bubble showing a moving picture inside the dragged area, moving the area takes
// the bubble along, and the recording holds the bubble's picture where it was on screen, its square's
// corners showing what is behind it as the screen does. Then the popover: a click on another window
// hides it. Without a compositing manager the bubble shows nothing but what its page draws, from the
// first frame it is on the screen.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Geometry = WindowGeometry;

std::string text(const Geometry& g) { return geometry_text(g); }

Geometry bubble_on_screen() { return viewable_with_role("camera"); }

// The backdrop's colour, #00c000, also after the round trip through the video's colour space.
bool greenish(const Rgb& p) { return p.g > 150 && p.r < 70 && p.b < 70; }

void drag(const std::vector<std::string>& steps) {
  for (const auto& step : steps) {
    run_command("xdotool " + step);
    std::this_thread::sleep_for(150ms);
  }
}

// The screen's pixels read straight from the X server, fast enough to follow a window frame by frame.
class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {}
  ~ScreenReader() {
    if (display_) XCloseDisplay(display_);
  }
  // A rectangle of the screen row by row; empty when it cannot be read.
  std::vector<Rgb> pixels(const Geometry& g) {
    std::vector<Rgb> out;
    XImage* image = display_ ? XGetImage(display_, DefaultRootWindow(display_), g.x, g.y, unsigned(g.width),
                                         unsigned(g.height), AllPlanes, ZPixmap)
                             : nullptr;
    if (!image) return out;
    out.reserve(std::size_t(g.width) * std::size_t(g.height));
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  Display* display_;
};

// The program in the tray over a desktop in the backdrop's colour, under openbox without a compositing
// manager, and the selection overlay of a recording with an area picked.
class ProgramCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    xvfb_.export_display();
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("NO_COLOR", "1", 1);
    setenv("KLAVORA_LOG", kLogPageCommands, 1);  // the selection view listening
    // Another client's windows: a desktop filling the screen in one colour under everything, and an
    // ordinary window to click on.
    others_ = std::make_unique<OtherClientWindows>();
    ASSERT_TRUE(others_->ok());
    others_->add(0, 0, 1280, 800, 0x00c000, "_NET_WM_WINDOW_TYPE_DESKTOP");
    ASSERT_TRUE(start_window_manager(openbox_, home_.home() / "openbox.out"));
  }

  void start_program(const std::string& settings) {
    ASSERT_FALSE(write_program_settings(home_, settings).empty());
    ASSERT_TRUE(start_in_tray(program_, home_.home() / "klavora.out", log_file_, tray_));
  }

  std::string log() { return read_file(log_file_); }

  // "Record screen", then an area from (200, 150) to (800, 500) on the overlay, which covers the screen;
  // the overlay's window, its view listening and the setup bar shown under the area.
  std::string pick_area() {
    EXPECT_EQ(click_tray_item(tray_, 1), 0);
    const std::string overlay = wait_for_selection_view(log_file_);
    EXPECT_FALSE(overlay.empty()) << log();
    if (overlay.empty()) return overlay;
    // One drag, to the view once it listens: the setup bar shows under the area, its Record button in
    // the accent colour.
    const int bar_top = 512 - 4, bar_rows = 44;
    run_command("xdotool windowfocus --sync " + overlay);
    drag({"mousemove 200 150", "mousedown 1", "mousemove 500 300", "mousemove 800 500", "mouseup 1"});
    EXPECT_TRUE(wait_until([&] { return accent_pixels(bar_top, bar_rows) > 800; }, 60s))
        << "no Record button under the area\n"
        << log();
    return overlay;
  }

  // The setup bar's controls in keyboard order: the account note, the brand, the aspect lock, the size
  // presets, the microphone and its menu, system audio, then the camera switch.
  void switch_camera(const std::string& overlay) {
    run_command("xdotool windowfocus --sync " + overlay + " key Tab Tab Tab Tab Tab Tab Tab Tab space");
  }

  XvfbServer xvfb_{"1280x800x24"};
  TempHome home_;
  std::unique_ptr<OtherClientWindows> others_;
  ProgramRunner openbox_{"openbox"};
  ProgramRunner program_;
  std::string tray_;
  std::filesystem::path log_file_ = home_.state_home() / "com.orvendel.klavora" / "klavora.log";
};

}  // namespace

TEST_F(ProgramCamera, TheSetupBarsSwitchShowsTheBubbleInTheAreaAndTheRecordingHoldsIt) {
  setenv("KLAVORA_TEST_CAMERA", "1", 1);
  ASSERT_NO_FATAL_FAILURE(start_program(R"({"show_countdown":false,"onboarded":true,"sounds":false})"));
  const auto& log_file = log_file_;
  const std::string overlay = pick_area();
  ASSERT_FALSE(HasFailure());
  switch_camera(overlay);
  // Fitted 16 points in from the area's bottom-left corner: 180 points fit into 600 x 350.
  const Geometry first{216, 304, 180, 180};
  Geometry seen;
  ASSERT_TRUE(wait_until([&] { return (seen = bubble_on_screen()) == first; }, 30s))
      << "the bubble is at " << text(seen) << "\n"
      << read_file(log_file);
  EXPECT_NE(run_command("xprop -id " + window_with_role("camera") + " WM_NAME").out.find("\"Camera\""),
            std::string::npos);

  // A moving picture in the bubble whose middle is not the backdrop. WebKit's made-up camera draws a
  // card with a few moving parts, each a frame further on: a running clock and frame count, a sweeping
  // arc, and words that blink in turn ("Bip", "Bop"). The middle alone holds little more than the edge
  // of the blinking words (the same 139 pixels flip back and forth), so the whole bubble is watched,
  // and on a busy machine frames come slowly, so each look is held against a first one: the pixels seen
  // differing at any look are gathered until they are more than a clock digit's worth. Then again from
  // a new first look, so that the bubble's empty face giving way to a picture that then stands still
  // does not count. A picture that stands still never differs from its first look.
  const Geometry middle{first.x + 50, first.y + 50, 80, 80};
  auto moves = [&](std::string& why) {
    const std::vector<Rgb> first_look = screen_pixels(first);
    std::vector<bool> differed(first_look.size(), false);
    long moved = 0, backdrop = 0;
    const bool seen = wait_until(
        [&] {
          const std::vector<Rgb> look = screen_pixels(first);
          if (look.size() != first_look.size()) return false;
          for (size_t i = 0; i < look.size(); ++i) {
            if (!differed[i] && !(look[i] == first_look[i])) {
              differed[i] = true;
              ++moved;
            }
          }
          const std::vector<Rgb> inner = screen_pixels(middle);
          backdrop = inner.empty() ? -1 : std::count_if(inner.begin(), inner.end(), greenish);
          return moved > 300 && backdrop == 0;
        },
        30s);
    why = std::to_string(moved) + " pixels changed, " + std::to_string(backdrop) + " in its middle show the backdrop";
    return seen;
  };
  std::string why;
  ASSERT_TRUE(moves(why)) << "the bubble shows no moving picture: " << why << "\n" << read_file(log_file);
  ASSERT_TRUE(moves(why)) << "the bubble's picture stopped moving: " << why << "\n" << read_file(log_file);

  // Moving the area (a drag inside it) takes the bubble along.
  drag({"mousemove 500 250", "mousedown 1", "mousemove 550 275", "mousemove 600 300", "mouseup 1"});
  const Geometry moved{316, 354, 180, 180};
  EXPECT_TRUE(wait_until([&] { return (seen = bubble_on_screen()) == moved; }, 30s))
      << "after the area moved the bubble is at " << text(seen);

  // Record the area for about three seconds; the tray's first item stops.
  ASSERT_TRUE(record_with_return(overlay, log_file)) << read_file(log_file);
  const Geometry recorded = bubble_on_screen();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(click_tray_item(tray_, 1), 0);
  const std::string video = wait_for_saved_recording(log_file);
  ASSERT_FALSE(video.empty()) << read_file(log_file);
  EXPECT_TRUE(wait_until([] { return window_with_role("camera").empty(); }, 10s)) << "the stop closes the bubble";

  // The last second's picture: the area from (300, 200), 600 x 350. Where the bubble was, its picture;
  // around it, the backdrop.
  const auto size =
      run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + video + "'")
          .out;
  int vw = 0, vh = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%d,%d", &vw, &vh), 2) << size;
  ASSERT_GT(vw, 0);
  auto frame = rgb_pixels(
      run_command("ffmpeg -v error -sseof -1 -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
          .out);
  ASSERT_EQ(frame.size(), static_cast<size_t>(vw) * vh) << video;
  const double sx = vw / 600.0, sy = vh / 350.0;
  auto at = [&](double x, double y) { return frame[static_cast<size_t>(y * sy) * vw + static_cast<size_t>(x * sx)]; };
  const double bx = recorded.x - 300, by = recorded.y - 200;
  long bubble_green = 0, bubble_seen = 0, around_green = 0, around_seen = 0;
  for (double y = 0; y < 350; y += 5) {
    for (double x = 0; x < 600; x += 5) {
      const bool inside = x >= bx + 40 && x < bx + 140 && y >= by + 40 && y < by + 140;
      const bool near = x >= bx - 10 && x < bx + 190 && y >= by - 10 && y < by + 190;
      if (inside) {
        ++bubble_seen;
        bubble_green += greenish(at(x, y));
      } else if (!near) {
        ++around_seen;
        around_green += greenish(at(x, y));
      }
    }
  }
  EXPECT_EQ(bubble_green, 0) << "the bubble is missing from the recording at " << text(recorded);
  EXPECT_GT(around_green, around_seen * 98 / 100) << around_green << " of " << around_seen;
  // The corners of the bubble's square, outside its disc, show the backdrop as the screen does (the
  // bubble's own pixels there hold what lay under it when it opened: the overlay and its setup bar).
  const struct {
    const char* name;
    double x, y;
  } corners[] = {{"top left", bx + 5, by + 5},
                 {"top right", bx + 175, by + 5},
                 {"bottom left", bx + 5, by + 175},
                 {"bottom right", bx + 175, by + 175}};
  for (const auto& corner : corners) {
    const Rgb seen = at(corner.x, corner.y);
    EXPECT_TRUE(greenish(seen)) << "the bubble's " << corner.name << " corner in the recording: " << seen;
  }

  // The popover: shown from the tray, hidden by a click on another window.
  others_->add(700, 450, 400, 250, 0x3050a0, "_NET_WM_WINDOW_TYPE_NORMAL");
  std::this_thread::sleep_for(500ms);
  const std::string popover = window_with_role("tray");
  ASSERT_FALSE(popover.empty());
  ASSERT_EQ(run_command("gdbus call --session --dest " + tray_ +
                        " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 200 0")
                .status,
            0);
  ASSERT_TRUE(wait_until([&] { return viewable(popover); }, 20s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(viewable(popover)) << "the popover stays open by itself";
  run_command("xdotool mousemove 1000 650 click 1");
  EXPECT_TRUE(wait_until([&] { return !viewable(popover); }, 10s)) << "a click outside leaves the popover open";

  program_.stop();
  openbox_.stop();
}

// Without a compositing manager a window whose page has drawn nothing yet is black wherever it is not
// cut away: the bubble's disc, before its page draws the bubble. Read from the screen from the moment
// the bubble is mapped, no frame may hold black inside the disc (the page's own ground is a dark grey,
// #0e1013, and there is no camera here, so it shows its message on that ground), and the page's bubble
// must show. It opens where the area holds it, so that it stays put while it is read.
TEST_F(ProgramCamera, WithoutACompositingManagerTheBubbleShowsOnlyItsPageFromItsFirstFrame) {
  unsetenv("KLAVORA_TEST_CAMERA");
  ASSERT_NO_FATAL_FAILURE(
      start_program(R"({"show_countdown":false,"onboarded":true,"sounds":false,"camera_pos":[216,304]})"));
  const std::string overlay = pick_area();
  ASSERT_FALSE(HasFailure());
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  switch_camera(overlay);
  const auto map = maps.wait_for_map("camera", 60s);
  ASSERT_TRUE(map) << log();
  const auto mapped_at = std::chrono::steady_clock::now();
  const Geometry place{map->x, map->y, map->width, map->height};
  ASSERT_EQ(place, (Geometry{216, 304, 180, 180})) << log();

  // The disc less a few pixels of its edge, where the page's round border blends into what is cut away.
  const double r = 90 - 4;
  auto in_disc = [&](int x, int y) {
    const double dx = x + 0.5 - 90, dy = y + 0.5 - 90;
    return dx * dx + dy * dy < r * r;
  };
  // The page's bubble: its dark ground over most of the disc (neither black nor the overlay over the
  // backdrop, which shows while the bubble shows nothing).
  auto page_ground = [](const Rgb& p) { return p.r <= 40 && p.g <= 40 && p.b <= 40 && !(p == Rgb{0, 0, 0}); };
  ScreenReader screen;
  long most_black = 0;
  std::size_t frames = 0, drawn_frames = 0, black_count = 0;
  std::string black_frames;  // the first few, for the failure's message
  while (drawn_frames < 40 && std::chrono::steady_clock::now() - mapped_at < 60s) {
    const std::vector<Rgb> frame = screen.pixels(place);
    ASSERT_EQ(frame.size(), 180u * 180u);
    ++frames;
    long black = 0, ground = 0, disc = 0;
    for (int y = 0; y < 180; ++y) {
      for (int x = 0; x < 180; ++x) {
        if (!in_disc(x, y)) continue;
        const Rgb& p = frame[std::size_t(y) * 180 + std::size_t(x)];
        ++disc;
        black += p == Rgb{0, 0, 0};
        ground += page_ground(p);
      }
    }
    if (black > 0 && ++black_count <= 10)
      black_frames += std::to_string(black) + " at " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - mapped_at)
                                         .count()) +
                      " ms\n";
    most_black = std::max(most_black, black);
    if (ground > disc / 2) ++drawn_frames;
  }
  EXPECT_EQ(most_black, 0) << "black inside the bubble in " << black_count << " of " << frames
                           << " frames read, the first:\n"
                           << black_frames;
  EXPECT_EQ(drawn_frames, 40u) << "the bubble's page never showed in " << frames << " frames\n" << log();
  program_.stop();
  openbox_.stop();
}
