// The windows around a recording in the whole program, on a desktop whose primary monitor lies right of
// another one (two RandR monitors on Xvfb, openbox): an area picked on the primary monitor gets its
// frame exactly around it, the countdown centred on it and the toolbar centred at the bottom of the
// primary's work area, and the recording holds the area's pixels. Without a compositing manager the
// overlay shows the screen dimmed (not black), the frame covers nothing of the area and lets clicks
// through; with xcompmgr the see-through overlay still dims the screen. With and without one, every
// frame of the overlay and the countdown is drawn from clear: read back from the screen while the user
// drags, only the last rectangle shows, and the countdown leaves no trace of its rings or its digits.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <regex>
#include <thread>

#include "../../e2e/program_runner.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/testing/session_bus.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"

namespace fs = std::filesystem;
using namespace klavora;
using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

bool sh(const std::string& command) { return run_command(command + " >/dev/null 2>&1").status == 0; }

// The primary monitor: 1000 x 900 at (600, 0) of the root, right of a 600-pixel one.
constexpr int kPrimaryX = 600;
constexpr int kPrimaryWidth = 1000;
constexpr int kHeight = 900;

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The test pattern over the primary monitor: four upright stripes of 250 pixels.
const Rgb kStripes[] = {{220, 40, 40}, {40, 200, 60}, {50, 80, 220}, {230, 210, 40}};
Rgb stripe_at(int root_x) { return kStripes[std::clamp((root_x - kPrimaryX) / 250, 0, 3)]; }

// The pattern shown darker by the overlay's veil: every bright channel clearly lower, and far from black.
bool dimmed(const Rgb& seen, const Rgb& pattern) {
  const int brightest = std::max({pattern.r, pattern.g, pattern.b});
  auto lower = [&](int s, int p) { return p < 100 || s <= p - 30; };
  return lower(seen.r, pattern.r) && lower(seen.g, pattern.g) && lower(seen.b, pattern.b) &&
         std::max({seen.r, seen.g, seen.b}) >= brightest / 3;
}

Rgb screen_pixel(int x, int y) {
  const std::string out = run_command("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                      " -depth 8 txt:- 2>/dev/null")
                              .out;
  std::smatch m;
  static const std::regex re(R"(0,0: \((\d+),(\d+),(\d+))");
  if (!std::regex_search(out, m, re)) return {-1, -1, -1};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

// The pattern window, another client's: painted by the X server from its background pixmap (so it is
// whole again as soon as anything above it goes), counting the presses it receives.
class PatternWindow {
 public:
  PatternWindow() {
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    xcb_pixmap_t pixmap = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, pixmap, screen->root, kPrimaryWidth, kHeight);
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
    for (int i = 0; i < 4; ++i) {
      const uint32_t colour = uint32_t(kStripes[i].r) << 16 | uint32_t(kStripes[i].g) << 8 | uint32_t(kStripes[i].b);
      xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND, &colour);
      xcb_rectangle_t r{int16_t(i * 250), 0, 250, kHeight};
      xcb_poly_fill_rectangle(conn_, pixmap, gc, 1, &r);
    }
    id_ = xcb_generate_id(conn_);
    const uint32_t values[] = {pixmap, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, kPrimaryX, 0, kPrimaryWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_free_gc(conn_, gc);
    xcb_free_pixmap(conn_, pixmap);
    xcb_map_window(conn_, id_);
    // Under every window the window manager stacks (it leaves this one alone).
    const uint32_t bottom = XCB_STACK_MODE_BELOW;
    xcb_configure_window(conn_, id_, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
    xcb_flush(conn_);
  }
  ~PatternWindow() { xcb_disconnect(conn_); }
  void hide() {
    xcb_unmap_window(conn_, id_);
    xcb_flush(conn_);
  }
  int presses() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++presses_;
      free(e);
    }
    return presses_;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t id_ = 0;
  int presses_ = 0;
};

// The root window's pixels read through a connection of the test's own: fast enough to sample an
// animation, and what the screen shows whether or not a compositing manager draws it.
class ScreenReader {
 public:
  ScreenReader() : conn_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~ScreenReader() { xcb_disconnect(conn_); }
  Rgb pixel(int x, int y) {
    const std::vector<Rgb> one = pixels(x, y, 1, 1);
    return one.empty() ? Rgb{-1, -1, -1} : one[0];
  }
  // A rectangle of the screen row by row; empty when it cannot be read.
  std::vector<Rgb> pixels(int x, int y, int width, int height) {
    auto* image = xcb_get_image_reply(conn_,
                                      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x), int16_t(y),
                                                    uint16_t(width), uint16_t(height), ~0u),
                                      nullptr);
    std::vector<Rgb> out;
    if (image && xcb_get_image_data_length(image) >= width * height * 4) {
      const uint8_t* d = xcb_get_image_data(image);  // 32 bits a pixel, blue first
      out.reserve(std::size_t(width) * std::size_t(height));
      for (int i = 0; i < width * height; ++i) out.push_back({d[i * 4 + 2], d[i * 4 + 1], d[i * 4]});
    }
    free(image);
    return out;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

// Whether a compositing manager owns the screen's compositing selection.
bool compositing() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const char name[] = "_NET_WM_CM_S0";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  bool owned = false;
  if (atom) {
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
  }
  xcb_disconnect(c);
  return owned;
}

struct RootGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RootGeometry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RootGeometry& g) {
  return os << "(" << g.x << ", " << g.y << ", " << g.width << " x " << g.height << ")";
}

std::optional<RootGeometry> geometry_of(const std::string& role) {
  const std::string id = window_with_role(role);
  if (id.empty() || !viewable(id)) return std::nullopt;
  const WindowGeometry g = window_geometry(id);
  return RootGeometry{g.x, g.y, g.width, g.height};
}

// One frame of a video as RGB bytes, `seconds` in.
struct Frame {
  int width = 0, height = 0;
  std::string rgb;
  Rgb at(int x, int y) const {
    const size_t i = (size_t(y) * width + x) * 3;
    return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  }
};
// The picture at `seconds` into the file, or that far before its end when negative.
Frame frame_of(const std::string& path, double seconds) {
  Frame f;
  auto size =
      run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path + "'")
          .out;
  if (std::sscanf(size.c_str(), "%d,%d", &f.width, &f.height) != 2) return {};
  f.rgb = run_command("ffmpeg -v error " + std::string(seconds < 0 ? "-sseof " : "-ss ") + std::to_string(seconds) +
                      " -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
              .out;
  if (f.rgb.size() != size_t(f.width) * f.height * 3) return {};
  return f;
}

// When a line of the program's log was written (its leading UTC time), or none.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& log, const std::string& what) {
  const auto at = log.find(what);
  if (at == std::string::npos) return std::nullopt;
  const auto line = log.rfind('\n', at);
  std::tm tm{};
  int micros = 0;
  if (std::sscanf(log.c_str() + (line == std::string::npos ? 0 : line + 1), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &tm.tm_year,
                  &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &micros) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(micros);
}

// The countdown on the screen, read as fast as the X server answers from its map until the recording
// starts: the frames read, how many pure black pixels the worst of them held inside the window (a
// see-through window shows black where its page has drawn nothing, the pattern below has none), and
// when the first frame showed the countdown drawn (its disc over the pattern, left of the digit).
struct CountdownOnScreen {
  std::size_t frames = 0;
  long most_black = 0;
  std::optional<std::chrono::system_clock::time_point> first_drawn;
  std::string black_frames;  // when each black one was read, from the map, for the failure's message
};

class RecordingWindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#if !KLAVORA_REAL_FRONT_END
    GTEST_SKIP() << "picking an area needs the front end's selection view";
#endif
    ASSERT_TRUE(xvfb_.ok());
    xvfb_.export_display();
    unsetenv("GDK_SCALE");
    if (!sh("xrandr --setmonitor left 600/159x900/238+0+0 none") ||
        !sh("xrandr --setmonitor '*right' 1000/265x900/238+600+0 screen"))
      GTEST_SKIP() << "this X server cannot lay out RandR monitors";
    (void)session_bus();
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("NO_COLOR", "1", 1);
    ASSERT_TRUE(window_manager_.start({"--sm-disable"}, home_.home() / "openbox.out"));
    ASSERT_TRUE(wait_until(
        [] { return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos; },
        20s));
    pattern_ = std::make_unique<PatternWindow>();
    ASSERT_TRUE(wait_until([] { return near(screen_pixel(700, 100), kStripes[0], 2); }, 10s));
  }

  void start_program() {
    const fs::path data = home_.data_home() / "com.orvendel.klavora";
    fs::create_directories(data);
    ASSERT_TRUE(files::write_atomic(data / "settings.json", R"({"onboarded":true,"sounds":false})"));
    ASSERT_TRUE(program_.start({}, home_.home() / "program.out"));
    ASSERT_TRUE(wait_until([&] { return log().find("Klavora is in the tray") != std::string::npos; }))
        << run_command("cat '" + (home_.home() / "program.out").string() + "'").out;
  }

  std::string log() { return read_file(home_.state_home() / "com.orvendel.klavora" / "klavora.log"); }
  static std::string read_file(const fs::path& p) { return run_command("cat '" + p.string() + "' 2>/dev/null").out; }

  // Opens the recording overlay with the record shortcut and waits until its veil dims the pattern.
  void open_overlay() {
    ASSERT_TRUE(sh("xdotool mousemove 1450 700 key ctrl+alt+r"));
    ASSERT_TRUE(wait_until([&] { return log().find("select overlay opened") != std::string::npos; }, 30s)) << log();
    Rgb seen;
    EXPECT_TRUE(wait_until([&] { return dimmed(seen = screen_pixel(1200, 60), kStripes[2]); }, 20s))
        << "the overlay shows " << seen << " over the pattern's " << kStripes[2];
    EXPECT_TRUE(dimmed(screen_pixel(700, 60), kStripes[0])) << screen_pixel(700, 60);
  }

  // Drags out the area from (800, 300) to (1100, 500) of the root by way of a larger one (to 1300, 650),
  // and reads the screen while the button is still down: the area shows the pattern as it is, and the
  // rest of the monitor, out of reach of the last rectangle's ring and label, shows the veil exactly
  // as it lay over each stripe before the drag (no earlier rectangle or label left there, the veil no
  // darker).
  void drag_area_reading_the_screen() {
    const std::string overlay = window_with_role("select");
    ASSERT_FALSE(overlay.empty());
    sh("xdotool windowfocus --sync " + overlay);
    // The veil over each stripe, read at the bottom of the monitor, away from the prompt in its middle.
    std::vector<Rgb> veil;
    for (int i = 0; i < 4; ++i) veil.push_back(screen_pixel(kPrimaryX + 125 + 250 * i, 880));
    auto veiled = [&](int root_x) { return veil[std::clamp((root_x - kPrimaryX) / 250, 0, 3)]; };
    // Rows and columns of the monitor that the last rectangle (with 60 pixels for its ring, handles and
    // label) leaves alone, but the larger one crossed: its right and bottom edges lie on them.
    const std::vector<WindowGeometry> lines = {{kPrimaryX, 80, kPrimaryWidth, 1},
                                               {kPrimaryX, 600, kPrimaryWidth, 1},
                                               {kPrimaryX, 650, kPrimaryWidth, 1},
                                               {kPrimaryX, 680, kPrimaryWidth, 1},
                                               {kPrimaryX, 880, kPrimaryWidth, 1},
                                               {1200, 0, 1, kHeight},
                                               {1300, 0, 1, kHeight},
                                               {1302, 0, 1, kHeight}};
    ASSERT_TRUE(sh("xdotool mousemove 800 300 mousedown 1"));
    // Each corner waits until the page has drawn it: the pattern shows just inside it.
    for (auto [x, y] : {std::pair{1000, 420}, {1300, 650}, {1100, 500}}) {
      ASSERT_TRUE(sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)));
      Rgb seen;
      ASSERT_TRUE(wait_until([&] { return near(seen = screen_pixel(x - 12, y - 12), stripe_at(x - 12), 6); }, 20s))
          << "the area to (" << x << ", " << y << ") never showed the pattern inside: " << seen;
    }
    std::string wrong;
    const bool clean = wait_until(
        [&] {
          wrong.clear();
          for (auto [x, y] : {std::pair{812, 312}, {950, 400}, {1088, 488}})
            if (Rgb seen = screen_pixel(x, y); !near(seen, stripe_at(x), 6))
              wrong += "inside the area at (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                       ::testing::PrintToString(seen) + " for the pattern's " + ::testing::PrintToString(stripe_at(x)) +
                       "\n";
          for (const auto& line : lines) {
            const std::vector<Rgb> now = screen_pixels(line);
            if (now.size() != std::size_t(line.width) * std::size_t(line.height)) return false;
            for (std::size_t j = 0; j < now.size(); ++j) {
              const int x = line.x + (line.width > 1 ? int(j) : 0);
              const int y = line.y + (line.height > 1 ? int(j) : 0);
              if (near(now[j], veiled(x), 6)) continue;
              wrong += "at (" + std::to_string(x) + ", " + std::to_string(y) + ") " + ::testing::PrintToString(now[j]) +
                       " where the veil was " + ::testing::PrintToString(veiled(x)) + "\n";
              break;
            }
          }
          return wrong.empty();
        },
        10s);
    EXPECT_TRUE(clean) << wrong;
  }

  // Drags out the area from (800, 300) to (1100, 500) of the root, each corner once the page has drawn
  // the area to it (the pattern shows undimmed just inside it), and lets go.
  void drag_area() {
    const std::string overlay = window_with_role("select");
    ASSERT_FALSE(overlay.empty());
    sh("xdotool windowfocus --sync " + overlay);
    ScreenReader screen;
    ASSERT_TRUE(sh("xdotool mousemove 800 300 mousedown 1"));
    for (auto [x, y] : {std::pair{1000, 420}, {1100, 500}}) {
      ASSERT_TRUE(sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)));
      Rgb seen;
      ASSERT_TRUE(wait_until([&] { return near(seen = screen.pixel(x - 12, y - 12), stripe_at(x - 12), 6); }, 20s))
          << "the area to (" << x << ", " << y << ") never showed the pattern inside: " << seen;
    }
    ASSERT_TRUE(sh("xdotool mouseup 1"));
  }

  // Records the area with Return and reads the countdown off the screen from its map until the
  // recording starts (the countdown's view sent countdown_done).
  CountdownOnScreen record_reading_the_countdown() {
    CountdownOnScreen seen;
    const std::string overlay = window_with_role("select");
    WindowMapWatch maps;
    EXPECT_TRUE(maps.ok());
    EXPECT_TRUE(wait_until(
        [&] {
          sh("xdotool windowfocus --sync " + overlay + " key Return");
          return !viewable(overlay);
        },
        20s))
        << log();
    const auto map = maps.wait_for_map("countdown", 60s);
    EXPECT_TRUE(map) << log();
    if (!map) return seen;
    const auto mapped_at = std::chrono::steady_clock::now();
    ScreenReader screen;
    // The disc, between its edge and the digit (the view's 200-point stage lies 122 points from the
    // window's top, the column centred across).
    const int disc_x = 240 - 60, disc_y = 122 + 100;
    while (seen.frames < 5000) {
      const std::vector<Rgb> frame = screen.pixels(map->x, map->y, map->width, map->height);
      const auto now = std::chrono::system_clock::now();
      if (frame.empty()) break;
      ++seen.frames;
      const long black = std::count(frame.begin(), frame.end(), Rgb{0, 0, 0});
      if (black > 0)
        seen.black_frames += std::to_string(black) + " at " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - mapped_at)
                                                .count()) +
                             " ms\n";
      seen.most_black = std::max(seen.most_black, black);
      const Rgb disc = frame[std::size_t(disc_y) * std::size_t(map->width) + std::size_t(disc_x)];
      if (!seen.first_drawn && !near(disc, stripe_at(map->x + disc_x), 30) && !(disc == Rgb{0, 0, 0}))
        seen.first_drawn = now;
      if (seen.frames % 8 == 0 && log().find("countdown ended") != std::string::npos) break;
    }
    return seen;
  }

  XvfbServer xvfb_{"1600x900x24"};
  TempHome home_;
  ProgramRunner window_manager_{"openbox"};
  ProgramRunner program_;
  std::unique_ptr<PatternWindow> pattern_;
};

TEST_F(RecordingWindowsProgram, AnAreaOnThePrimaryMonitorWithoutACompositingManager) {
  start_program();
  open_overlay();

  // Drag out the area (200, 300, 300 x 200) of the primary monitor and press Enter to record it.
  ASSERT_NO_FATAL_FAILURE(drag_area_reading_the_screen());
  const std::string overlay = window_with_role("select");
  ASSERT_TRUE(sh("xdotool mouseup 1"));
  // The countdown shows for three seconds only: its map is watched from before the Return that opens it.
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  // The view has answered the drag: it listens. One Return records.
  ASSERT_TRUE(sh("xdotool windowfocus --sync " + overlay + " key Return"));
  ASSERT_TRUE(wait_until([&] { return !viewable(overlay); }, 60s)) << log();

  // The frame exactly around the area, the countdown centred on it.
  std::optional<RootGeometry> frame, toolbar;
  ASSERT_TRUE(wait_until([&] { return (frame = geometry_of("frame")).has_value(); }, 20s)) << log();
  EXPECT_EQ(*frame, (RootGeometry{800 - 2, 300 - 2, 304, 204}));
  const RootGeometry centred{950 - 240, 400 - 240, 480, 480};
  WindowMapWatch::Seen countdown;
  EXPECT_TRUE(maps.wait_for_map(
      "countdown", 60s,
      [&](const WindowMapWatch::Seen& s) {
        return RootGeometry{s.x, s.y, s.width, s.height} == centred;
      },
      &countdown))
      << "the countdown was not shown centred on the area " << centred << "; last seen: " << countdown << "\n"
      << log();

  // Recording: the toolbar centred at the bottom of the primary's work area (the whole monitor here).
  ASSERT_TRUE(wait_until([&] { return log().find("recording started") != std::string::npos; }, 20s)) << log();
  ASSERT_TRUE(wait_until([&] { return (toolbar = geometry_of("toolbar")).has_value(); }, 10s));
  EXPECT_EQ(*toolbar, (RootGeometry{kPrimaryX + (kPrimaryWidth - 600) / 2, kHeight - 56 - 18, 600, 56}));

  // Nothing of the frame covers the area and it takes no click: the pattern shows right inside the
  // ring, and a click inside the area reaches the pattern window.
  EXPECT_TRUE(near(screen_pixel(800, 400), stripe_at(800), 2)) << screen_pixel(800, 400);
  EXPECT_TRUE(near(screen_pixel(1099, 301), stripe_at(1099), 2)) << screen_pixel(1099, 301);
  EXPECT_FALSE(near(screen_pixel(798, 400), stripe_at(798), 30)) << "no ring drawn: " << screen_pixel(798, 400);
  const int presses = pattern_->presses();
  ASSERT_TRUE(sh("xdotool mousemove 950 400 click 1"));
  EXPECT_TRUE(wait_until([&] { return pattern_->presses() == presses + 1; }, 30s)) << "the frame took the click";
  ASSERT_TRUE(sh("xdotool mousemove 1450 800"));  // the pointer is recorded too: out of the area

  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(sh("xdotool key ctrl+alt+r"));
  ASSERT_TRUE(wait_until([&] { return log().find("recording saved") != std::string::npos; }, 60s)) << log();

  // The file holds the area: 50 pixels of the first stripe, then the second. The picture is one of the
  // last second, when the pointer had long left the area (how early in the file it left depends on how
  // long the click took to arrive).
  auto index = json::parse_strict(read_file(home_.data_home() / "com.orvendel.klavora" / "captures.json"));
  ASSERT_TRUE(index && index->is_array() && !index->empty());
  const Frame f = frame_of((*index)[0]["path"].get<std::string>(), -1.0);
  ASSERT_EQ(f.width, 300);
  ASSERT_EQ(f.height, 200);
  for (auto [x, y] : {std::pair{2, 2}, {25, 100}, {45, 197}}) {
    EXPECT_TRUE(near(f.at(x, y), kStripes[0], 24)) << x << ", " << y << ": " << f.at(x, y);
  }
  for (auto [x, y] : {std::pair{56, 2}, {150, 100}, {297, 197}}) {
    EXPECT_TRUE(near(f.at(x, y), kStripes[1], 24)) << x << ", " << y << ": " << f.at(x, y);
  }
}

// Without a compositing manager the countdown shows nothing but what its page draws, from its first
// frame on: no frame read from the screen holds the black disc and pill (or a black ring) of a window
// whose page has drawn nothing yet. And its three digits get their whole 850 ms each, counted from the
// first frame that shows it: the recording starts (the view's countdown_done) no earlier than that.
TEST_F(RecordingWindowsProgram, WithoutACompositingManagerTheCountdownShowsWhatItsPageDrawsFromItsFirstFrame) {
  start_program();
  open_overlay();
  ASSERT_NO_FATAL_FAILURE(drag_area());
  const CountdownOnScreen seen = record_reading_the_countdown();
  ASSERT_TRUE(wait_until([&] { return log().find("recording started") != std::string::npos; }, 20s)) << log();
  ASSERT_GE(seen.frames, 5u) << "the countdown showed too briefly to be read";
  EXPECT_EQ(seen.most_black, 0) << "black on the screen in " << seen.frames << " frames read:\n" << seen.black_frames;
  ASSERT_TRUE(seen.first_drawn) << "the countdown's disc never showed";
  const auto ended = logged_at(log(), "countdown ended");
  ASSERT_TRUE(ended) << log();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *seen.first_drawn).count(), 3 * 850 - 150)
      << "the digits were shown for less than their time";
  ASSERT_TRUE(sh("xdotool key ctrl+alt+r"));
  EXPECT_TRUE(wait_until([&] { return log().find("recording saved") != std::string::npos; }, 60s)) << log();
}

TEST_F(RecordingWindowsProgram, WithXcompmgrTheSeeThroughOverlayStillDimsTheScreen) {
  ProgramRunner compositor("xcompmgr");
  ASSERT_TRUE(compositor.start({}, home_.home() / "xcompmgr.out"));
  ASSERT_TRUE(wait_until(compositing, 20s)) << "xcompmgr did not start";
  start_program();
  open_overlay();
  // See-through, not a still: what changes under the overlay shows through it at once.
  const Rgb before = screen_pixel(1200, 60);
  pattern_->hide();
  Rgb seen;
  EXPECT_TRUE(wait_until([&] { return !near(seen = screen_pixel(1200, 60), before, 10); }, 10s))
      << "the overlay still shows the pattern it covered: " << seen;
  ASSERT_TRUE(sh("xdotool key Escape"));
  EXPECT_TRUE(wait_until([] { return window_with_role("select").empty(); }, 30s));
}

// On a desktop scaled by 2 the overlay's pictures of its page are drawn at the page's size: the drag's
// rectangle is where the pointer went, and the veil lies evenly around it.
TEST_F(RecordingWindowsProgram, AtTwiceTheScaleTheDragIsDrawnWhereThePointerWent) {
  setenv("GDK_SCALE", "2", 1);
  start_program();
  open_overlay();
  ASSERT_NO_FATAL_FAILURE(drag_area_reading_the_screen());
  ASSERT_TRUE(sh("xdotool mouseup 1 key Escape"));
  EXPECT_TRUE(wait_until([] { return window_with_role("select").empty(); }, 30s));
  unsetenv("GDK_SCALE");
}

// With a compositing manager the same drag draws cleanly, and so does the countdown: its rings flare
// out over the screen and fade to nothing, its disc stays as see-through as it was made, and each digit
// replaces the one before. The screen is read while the countdown shows; from the second digit on
// (after a ring has passed) it must show the pattern where the rings went and the disc's own colour.
// The digits get their whole time from the first frame that shows the countdown.
TEST_F(RecordingWindowsProgram, WithXcompmgrTheDragAndTheCountdownDrawEachFrameFromClear) {
  ProgramRunner compositor("xcompmgr");
  ASSERT_TRUE(compositor.start({}, home_.home() / "xcompmgr.out"));
  ASSERT_TRUE(wait_until(compositing, 20s)) << "xcompmgr did not start";
  start_program();
  open_overlay();
  ASSERT_NO_FATAL_FAILURE(drag_area_reading_the_screen());
  const std::string overlay = window_with_role("select");
  // The countdown lasts three seconds: its map is watched from before it is asked for.
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  ASSERT_TRUE(sh("xdotool mouseup 1"));
  // The view has answered the drag: it listens. One Return records.
  ASSERT_TRUE(sh("xdotool windowfocus --sync " + overlay + " key Return"));
  ASSERT_TRUE(wait_until([&] { return !viewable(overlay); }, 60s)) << log();

  // The countdown over the area's centre (950, 400): a disc of 170 pixels, translucent
  // rgba(20, 22, 26, 0.62), in the middle of it; rings flaring out well past (1120, 380).
  ASSERT_TRUE(maps.wait_for_map("countdown", 60s)) << log();
  // Read straight from the X server, many times a second, until the countdown has ended.
  struct Sample {
    Rgb disc, rings;
  };
  std::vector<Sample> samples;
  ScreenReader screen;
  std::optional<std::chrono::system_clock::time_point> first_drawn;
  while (log().find("countdown ended") == std::string::npos && samples.size() < 2000) {
    samples.push_back({screen.pixel(890, 380), screen.pixel(1120, 380)});
    if (!first_drawn && !near(samples.back().disc, stripe_at(890), 30)) first_drawn = std::chrono::system_clock::now();
  }
  auto over = [](const Rgb& below) {
    auto mix = [](int disc, int under) { return int(std::lround(0.62 * disc + 0.38 * under)); };
    return Rgb{mix(20, below.r), mix(22, below.g), mix(26, below.b)};
  };
  const Rgb disc = over(stripe_at(890));
  ASSERT_GE(samples.size(), 10u) << "the countdown showed too briefly to be read";
  // From the second digit on: some reading (the rings go round, and one may just be passing) shows
  // both as they should be.
  const std::size_t from = samples.size() / 3;
  const auto clean = std::count_if(samples.begin() + long(from), samples.end(), [&](const Sample& s) {
    return near(s.disc, disc, 12) && near(s.rings, stripe_at(1120), 6);
  });
  std::string seen;
  for (std::size_t i = from; i < samples.size(); i += std::max<std::size_t>(1, (samples.size() - from) / 12))
    seen += ::testing::PrintToString(samples[i].disc) + " " + ::testing::PrintToString(samples[i].rings) + "\n";
  EXPECT_GT(clean, 0) << "the disc should be " << disc << " and the rings' way " << stripe_at(1120) << "; seen:\n"
                      << seen;
  // Each digit is on the screen for its whole 850 ms, counted from the first frame that shows the countdown.
  const auto ended = logged_at(log(), "countdown ended");
  ASSERT_TRUE(first_drawn && ended) << log();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *first_drawn).count(), 3 * 850 - 150)
      << "the digits were shown for less than their time";

  ASSERT_TRUE(wait_until([&] { return log().find("recording started") != std::string::npos; }, 20s)) << log();
  ASSERT_TRUE(sh("xdotool key ctrl+alt+r"));
  EXPECT_TRUE(wait_until([&] { return log().find("recording saved") != std::string::npos; }, 60s)) << log();
}

}  // namespace
