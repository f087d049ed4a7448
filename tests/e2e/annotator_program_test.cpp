// The annotator in the real program under Xvfb with a window manager (openbox): an area screenshot
// taken through the selection overlay opens the "annotate" window on it (the setting
// "annotate_after_shot" is on); a rectangle drawn there with the pointer in a colour picked from the
// side panel is copied to the clipboard as image/png (Ctrl+C) and saved over the screenshot (Ctrl+S),
// both as a PNG of the screenshot's own size whose rectangle edge has that colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;

constexpr Rgb kBackdrop{0x00, 0xc0, 0x00};
constexpr Rgb kBlue{0x5b, 0x8c, 0xff};  // a swatch of the annotator's palette

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

std::ostream& operator<<(std::ostream& os, const Box& b) { return os << b.w << "x" << b.h << "+" << b.x << "+" << b.y; }

Box window_box(const std::string& id) {
  const auto g = window_geometry(id);
  return {g.x, g.y, g.width, g.height};
}

// A picture as rows of RGB pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  // The bounding box of the pixels of one colour within `within` (the whole picture by default).
  Box find(const Rgb& colour, Box within = {}) const {
    if (within.empty()) within = {0, 0, width, height};
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = within.y; y < within.y + within.h; ++y)
      for (int x = within.x; x < within.x + within.w; ++x)
        if (at(x, y) == colour) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    return x1 < 0 ? Box{} : Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
};

Image image_of(std::vector<Rgb> px, int width, int height) {
  if (px.size() != static_cast<size_t>(width) * height) return {};
  return Image{width, height, std::move(px)};
}

Image raw_rgb(const std::string& bytes, int width, int height) {
  if (bytes.size() != static_cast<size_t>(width) * height * 3) return {};
  return image_of(rgb_pixels(bytes), width, height);
}

// The screen's pixels in a box, as they are now.
Image screen(const Box& b) { return image_of(screen_pixels({b.x, b.y, b.w, b.h}), b.w, b.h); }

// A PNG file decoded: its size from the file, its pixels as 8-bit RGB.
Image decode_png(const std::filesystem::path& file) {
  auto size = run_command("identify -format '%w %h' '" + file.string() + "' 2>/dev/null").out;
  int w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%d %d", &w, &h) != 2) return {};
  return raw_rgb(run_command("convert '" + file.string() + "' -depth 8 rgb:- 2>/dev/null").out, w, h);
}

void xdo(const std::string& args) { run_command("xdotool " + args + " 2>/dev/null"); }

}  // namespace

TEST(ProgramAnnotator, AnAreaScreenshotOpensItARectangleIsCopiedAndSavedOverAtFullSize) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  setenv("KLAVORA_LOG", kLogPageCommands, 1);  // the selection view and the annotator listening
  const auto data = write_program_settings(
      home, R"({"show_countdown":false,"onboarded":true,"sounds":false,"annotate_after_shot":true})");
  ASSERT_FALSE(data.empty());
  Backdrop backdrop(0x00c000, kScreenW, kScreenH);
  ASSERT_TRUE(backdrop.ok());

  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));

  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));

  // The tray's "Screenshot area" (item 5: separators count) opens the overlay; dragging an area there
  // takes the shot when the pointer goes up.
  ASSERT_EQ(click_tray_item(tray, 5), 0);
  const std::string overlay = wait_for_selection_view(log_file);
  ASSERT_FALSE(overlay.empty()) << read_file(log_file);
  // One drag, to the view once it listens: the shot is taken when the pointer goes up.
  std::smatch saved;
  std::string log;
  const std::regex saved_line(R"(screenshot saved.*path=("?)([^"\n]+\.png))");
  xdo("mousemove 100 100 mousedown 1");
  for (int i = 1; i <= 5; ++i) xdo("mousemove " + std::to_string(100 + 200 * i) + " " + std::to_string(100 + 120 * i));
  xdo("mouseup 1");
  ASSERT_TRUE(wait_until([&] { return std::regex_search(log = read_file(log_file), saved, saved_line); }, 60s)) << log;
  const std::filesystem::path shot = saved[2].str();
  const Image original = decode_png(shot);
  ASSERT_EQ(original.width, 1000) << shot;
  ASSERT_EQ(original.height, 600);
  ASSERT_EQ(original.at(500, 300), kBackdrop);

  // The annotator opens by itself on the new screenshot.
  std::string annotate;
  ASSERT_TRUE(wait_until([&] { return !(annotate = window_with_role("annotate")).empty() && viewable(annotate); }, 30s))
      << read_file(log_file);
  ASSERT_TRUE(wait_for_page(log_file, "annotate")) << read_file(log_file);
  EXPECT_NE(run_command("xprop -id " + annotate + " WM_NAME").out.find("\"Annotate\""), std::string::npos);
  const Box win = window_box(annotate);
  ASSERT_GE(win.w, 820);
  ASSERT_GE(win.h, 560);
  ASSERT_LE(win.x + win.w, kScreenW);
  ASSERT_LE(win.y + win.h, kScreenH);

  // On screen: the screenshot (all backdrop green) scaled into the stage, and the palette's blue
  // swatch in the side panel at the right.
  Box canvas, swatch;
  ASSERT_TRUE(wait_until(
      [&] {
        const Image shown = screen(win);
        if (shown.px.empty()) return false;
        canvas = shown.find(kBackdrop, {8, 8, win.w - 240, win.h - 16});
        swatch = shown.find(kBlue, {win.w - 232, 0, 232, win.h});
        return canvas.w > 300 && !swatch.empty();
      },
      30s))
      << "the annotator never showed the screenshot and its palette";
  const double scale = static_cast<double>(canvas.w) / original.width;
  ASSERT_NEAR(canvas.h, original.height * scale, 2.0) << canvas;

  // Blue, the rectangle tool, and a drag across the middle of the picture.
  xdo("windowactivate --sync " + annotate);
  xdo("mousemove " + std::to_string(win.x + swatch.x + swatch.w / 2) + " " +
      std::to_string(win.y + swatch.y + swatch.h / 2) + " click 1");
  xdo("key r");
  const int sx0 = win.x + canvas.x + canvas.w / 4, sy0 = win.y + canvas.y + canvas.h / 4;
  const int sx1 = win.x + canvas.x + canvas.w * 3 / 4, sy1 = win.y + canvas.y + canvas.h * 3 / 4;
  xdo("mousemove " + std::to_string(sx0) + " " + std::to_string(sy0) + " mousedown 1");
  for (int i = 1; i <= 4; ++i)
    xdo("mousemove " + std::to_string(sx0 + (sx1 - sx0) * i / 4) + " " + std::to_string(sy0 + (sy1 - sy0) * i / 4));
  xdo("mouseup 1");
  // Where the drag lands in the screenshot's own pixels.
  const Box expected{static_cast<int>((sx0 - win.x - canvas.x) / scale),
                     static_cast<int>((sy0 - win.y - canvas.y) / scale), static_cast<int>((sx1 - sx0) / scale),
                     static_cast<int>((sy1 - sy0) / scale)};
  ASSERT_TRUE(wait_until([&] { return !screen(win).find(kBlue, canvas).empty(); }, 30s))
      << "no rectangle on the canvas";

  // Ctrl+C: the clipboard offers image/png.
  xdo("key --clearmodifiers ctrl+c");
  const auto clip = home.home() / "clip.png";
  ASSERT_TRUE(wait_until(
      [&] {
        return run_command("xclip -selection clipboard -t TARGETS -o 2>/dev/null").out.find("image/png") !=
               std::string::npos;
      },
      20s))
      << read_file(log_file);
  ASSERT_EQ(run_command("xclip -selection clipboard -t image/png -o > '" + clip.string() + "'").status, 0);

  // Ctrl+S: saved over the screenshot, and the window closes.
  xdo("windowactivate --sync " + annotate + " key --clearmodifiers ctrl+s");
  ASSERT_TRUE(wait_until([&] { return window_with_role("annotate").empty() || !viewable(annotate); }, 30s))
      << read_file(log_file);

  const Image after = decode_png(shot);
  const Image copied = decode_png(clip);
  ASSERT_EQ(after.width, original.width);
  ASSERT_EQ(after.height, original.height);
  const Box drawn = after.find(kBlue);
  ASSERT_FALSE(drawn.empty()) << "no blue in the saved screenshot";
  // The rectangle where it was dragged (within a few source pixels of the pointer's rounding).
  const int slack = static_cast<int>(3 / scale) + 2;
  EXPECT_NEAR(drawn.x, expected.x, slack) << drawn << " vs " << expected;
  EXPECT_NEAR(drawn.y, expected.y, slack) << drawn << " vs " << expected;
  EXPECT_NEAR(drawn.w, expected.w, slack) << drawn << " vs " << expected;
  EXPECT_NEAR(drawn.h, expected.h, slack) << drawn << " vs " << expected;
  // Its edges carry the colour; inside and outside the screenshot is untouched.
  const int mid_x = drawn.x + drawn.w / 2, mid_y = drawn.y + drawn.h / 2;
  EXPECT_EQ(after.at(drawn.x + 1, mid_y), kBlue);
  EXPECT_EQ(after.at(drawn.x + drawn.w - 2, mid_y), kBlue);
  EXPECT_EQ(after.at(mid_x, drawn.y + 1), kBlue);
  EXPECT_EQ(after.at(mid_x, drawn.y + drawn.h - 2), kBlue);
  EXPECT_EQ(after.at(mid_x, mid_y), kBackdrop);
  EXPECT_EQ(after.at(drawn.x - 3, mid_y), kBackdrop);
  EXPECT_EQ(after.at(10, 10), kBackdrop);
  // The clipboard holds the same picture.
  ASSERT_EQ(copied.width, original.width);
  ASSERT_EQ(copied.height, original.height);
  EXPECT_TRUE(copied.px == after.px) << "the copied picture differs from the saved one";

  program.stop();
  openbox.stop();
}
