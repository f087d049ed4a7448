// The X11 backend against a private Xvfb: displays, windows, permission and screenshots.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "klavora/capture/backend.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "x11/content.h"
#include "x11_support.h"

namespace klavora::capture {
namespace {

using test::ForeignWindow;
using test::OwnWindow;
using test::Picture;
using test::Rgb;

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  // Create the guard before changing the variable, since it remembers the value found at this
  // moment. The value is copied because a later setenv may invalidate the pointer that getenv
  // returned.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
  // changed variable does not leak into the next test.
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set. That differs from being set to an empty text, and the
  // destructor then removes the variable instead of writing one.
  std::optional<std::string> old_;
};

// Gives each test its own X server, backend and temporary folder, so windows and monitors made by
// one test cannot show up in another.
class CaptureX11 : public ::testing::Test {
 protected:
  // The order matters: the environment is cleared, the server started and its display exported
  // before the backend is made, because the backend must find this server and not the desktop the
  // tests are run from.
  void SetUp() override {
    // Either variable may be set on the machine running the tests: wayland as session type makes
    // the backend report denied, and GDK_SCALE changes the points in which sizes are given.
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("GDK_SCALE");
    // The 1280 x 800 size is relied on by tests below, such as the display shrunk to 640 x 400 and
    // the region refused for running past the edges. The depth of 24 bits keeps colours exact.
    xvfb_ = std::make_unique<klavora::testing::XvfbServer>("1280x800x24");
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a server.
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    xvfb_->export_display();
    // Made before any test window exists, as the program makes it at start-up.
    auto made = backend();
    ASSERT_TRUE(made.has_value());
    backend_ = std::move(*made);
  }

  // Tests ask for the main display's id instead of assuming one. When there is none the failure is
  // recorded without stopping the test, and 0 is returned only because a value is needed.
  std::uint32_t main_display() {
    auto displays = backend_->displays();
    EXPECT_TRUE(displays.has_value());
    for (const auto& d : *displays) {
      if (d.is_main) return d.id;
    }
    ADD_FAILURE() << "no main display";
    return 0;
  }

  // Pixels of `picture` (whose top-left is at desktop pixel `origin`) that differ from the pattern window
  // at `pattern_origin`, leaving out the rectangle `skip` (desktop pixels).
  static int pattern_mismatches(const Picture& picture, int origin_x, int origin_y, int pattern_x, int pattern_y,
                                std::optional<PixelRect> skip = std::nullopt) {
    int bad = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        int dx = origin_x + static_cast<int>(x), dy = origin_y + static_cast<int>(y);
        // The skipped rectangle is half open: x 320 with width 100 covers columns 320 to 419.
        if (skip && dx >= skip->x && dx < skip->x + static_cast<int>(skip->width) && dy >= skip->y &&
            dy < skip->y + static_cast<int>(skip->height))
          continue;
        // Goes from picture to desktop to window coordinates. With the picture's origin at 101,81
        // and the window at 100,80, picture pixel 0,0 is window pixel 1,1, for which pattern_at
        // gives 4, 22, 40.
        auto want =
            test::pattern_at(static_cast<std::uint32_t>(dx - pattern_x), static_cast<std::uint32_t>(dy - pattern_y));
        if (!(picture.at(x, y) == want)) ++bad;
      }
    }
    return bad;
  }

  // The rectangle is in picture pixels, not desktop pixels, and is not clipped here, so callers
  // must keep it inside the picture. Only exact colour matches count.
  static int count_colour(const Picture& picture, PixelRect rect, Rgb colour) {
    int n = 0;
    for (std::uint32_t y = 0; y < rect.height; ++y) {
      for (std::uint32_t x = 0; x < rect.width; ++x) {
        if (picture.at(static_cast<std::uint32_t>(rect.x) + x, static_cast<std::uint32_t>(rect.y) + y) == colour) ++n;
      }
    }
    return n;
  }

  // Settings for comparisons pixel by pixel: a drawn pointer would hide part of the pattern, and
  // any scaling would blend neighbouring pixels.
  static RecordOptions plain_options() {
    RecordOptions options;
    options.show_cursor = false;
    options.scale = ScaleMode::native();
    return options;
  }

  // Declared before the backend on purpose: members are destroyed in reverse order, so the backend
  // goes while its server is still running.
  std::unique_ptr<klavora::testing::XvfbServer> xvfb_;
  std::unique_ptr<CaptureBackend> backend_;
  klavora::testing::TempDir dir_;
};

// Works on a plain list of monitors and so needs no X server, which is why it does not use the
// fixture. Each entry holds an id, the primary flag and the bounds in pixels.
TEST(CaptureX11Displays, MainDisplayChoice) {
  using x11::Monitor;
  struct Case {
    std::vector<Monitor> monitors;
    std::uint32_t main;
  };
  // The choice falls through three rules: the primary monitor, else the one at the origin, else
  // the first listed. The last row sets the first two against each other, and the primary at 800,0
  // wins over the monitor at 0,0.
  const Case cases[] = {
      {{{11, false, {1920, 0, 1280, 1024}}, {12, true, {0, 0, 1920, 1080}}}, 12},
      {{{11, false, {1920, 0, 1280, 1024}}, {12, false, {0, 0, 1920, 1080}}}, 12},  // no primary: the one at the origin
      {{{11, false, {1920, 0, 1280, 1024}}, {12, false, {10, 0, 1920, 1080}}}, 11},  // else the first
      {{{11, false, {0, 0, 800, 600}}, {12, true, {800, 0, 800, 600}}}, 12},
  };
  for (const auto& c : cases) {
    auto displays = x11::displays_from_monitors(c.monitors, 1);
    ASSERT_EQ(displays.size(), c.monitors.size());
    // Counted so that a second display flagged as main would fail as well, not just a wrong one.
    int mains = 0;
    for (const auto& d : displays) {
      if (d.info.is_main) {
        ++mains;
        EXPECT_EQ(d.info.id, c.main);
      }
    }
    EXPECT_EQ(mains, 1);
  }
  // At scale 2 the pixel bounds are halved into points: x 2560 becomes 1280 and 2560 x 1440
  // becomes 1280 x 720. The only monitor is neither primary nor at the origin, so it becomes main
  // as the first.
  auto scaled = x11::displays_from_monitors({{5, false, {2560, 0, 2560, 1440}}}, 2);
  EXPECT_EQ(scaled[0].info.x, 1280);
  EXPECT_EQ(scaled[0].info.width, 1280u);
  EXPECT_EQ(scaled[0].info.height, 720u);
  EXPECT_EQ(scaled[0].info.scale, 2.0f);
  EXPECT_TRUE(scaled[0].info.is_main);
}

TEST_F(CaptureX11, FakeMonitorsAreListedWithTheirBounds) {
  // The geometry reads as width in pixels/millimetres, height in pixels/millimetres, then the
  // offset. Together the two monitors split the 1280 x 800 screen into halves of 640 x 800.
  ASSERT_EQ(test::run({"xrandr", "--setmonitor", "left", "640/170x800/210+0+0", "screen"}), 0);
  ASSERT_EQ(test::run({"xrandr", "--setmonitor", "right", "640/170x800/210+640+0", "none"}), 0);

  auto displays = backend_->displays();
  ASSERT_TRUE(displays.has_value()) << displays.error().text();
  ASSERT_EQ(displays->size(), 2u);
  // The displays are looked up by position, so the order in which they are listed is not part of
  // this test.
  auto left = std::find_if(displays->begin(), displays->end(), [](const DisplayInfo& d) { return d.x == 0; });
  auto right = std::find_if(displays->begin(), displays->end(), [](const DisplayInfo& d) { return d.x == 640; });
  ASSERT_NE(left, displays->end());
  ASSERT_NE(right, displays->end());
  EXPECT_EQ(std::pair(left->width, left->height), std::pair(640u, 800u));
  EXPECT_EQ(std::pair(right->width, right->height), std::pair(640u, 800u));
  EXPECT_NE(left->id, right->id);
  // Neither monitor is flagged primary: the one at the origin is the main display.
  EXPECT_TRUE(left->is_main);
  EXPECT_FALSE(right->is_main);
  EXPECT_EQ(left->scale, 1.0f);

  // In points at a GDK scale of 2.
  EnvGuard guard("GDK_SCALE");
  // Set after the backend was made, so the result below also shows that the scale is read again at
  // each call.
  setenv("GDK_SCALE", "2", 1);
  auto scaled = backend_->displays();
  ASSERT_TRUE(scaled.has_value());
  // Found by id this time, because x has changed with the scale; the id must stay the same.
  auto scaled_right =
      std::find_if(scaled->begin(), scaled->end(), [&](const DisplayInfo& d) { return d.id == right->id; });
  ASSERT_NE(scaled_right, scaled->end());
  EXPECT_EQ(scaled_right->x, 320);
  EXPECT_EQ(std::pair(scaled_right->width, scaled_right->height), std::pair(320u, 400u));
  EXPECT_EQ(scaled_right->scale, 2.0f);

  // A screenshot of the right monitor takes the right half of the screen.
  ForeignWindow pattern(640, 0, 640, 800, "pattern", "Pattern");
  // Returns to scale 1 for the screenshot. The guard still runs at the end and leaves the variable
  // unset, as SetUp had it.
  unsetenv("GDK_SCALE");
  auto shot = backend_->screenshot(DisplayTarget{right->id}, plain_options(), dir_ / "right.png");
  ASSERT_TRUE(shot.has_value()) << shot.error().text();
  Picture picture = test::read_png(dir_ / "right.png");
  ASSERT_EQ(std::pair(picture.width, picture.height), std::pair(640u, 800u));
  // The pattern window starts at 640,0, the same place as the monitor, so a picture taken from any
  // other part of the screen would not match.
  EXPECT_EQ(pattern_mismatches(picture, 640, 0, 640, 0), 0);
}

// Without a window manager each new window lands on top of the earlier ones, so the front-to-back
// order is the reverse of the order of creation.
TEST_F(CaptureX11, WindowsComeFrontmostFirstAndOursCarryOurIdentifier) {
  ForeignWindow alpha(10, 10, 200, 150, "336699", "Alpha", "alpha");
  ForeignWindow beta(100, 100, 220, 160, "993366", "Beta");
  OwnWindow own(300, 300, 120, 90, 0x00ff00, "klavora own");

  // Compares the order of just these three windows and passes over others in the list. A failed
  // listing counts as a mismatch.
  auto ours_first = [&](std::vector<std::uint32_t> want) {
    auto windows = backend_->windows();
    if (!windows) return false;
    std::vector<std::uint32_t> seen;
    for (const auto& w : *windows) {
      if (w.id == alpha.id() || w.id == beta.id() || w.id == own.id()) seen.push_back(w.id);
    }
    return seen == want;
  };
  EXPECT_TRUE(ours_first({own.id(), beta.id(), alpha.id()}));

  auto windows = backend_->windows();
  ASSERT_TRUE(windows.has_value()) << windows.error().text();
  // Dereferences the search result directly, so it may be used only for ids known to be in the
  // list.
  auto find = [&](std::uint32_t id) {
    return *std::find_if(windows->begin(), windows->end(), [&](const WindowInfo& w) { return w.id == id; });
  };
  WindowInfo a = find(alpha.id()), b = find(beta.id()), o = find(own.id());
  EXPECT_EQ(o.bundle_id, std::optional<std::string>(kOwnAppId));
  EXPECT_EQ(o.app_name, std::optional<std::string>("Klavora"));
  EXPECT_EQ(o.title, std::optional<std::string>("klavora own"));
  // A window of another process has no bundle id as such; the class given to the test window is
  // used both for it and for the application name.
  EXPECT_EQ(a.bundle_id, std::optional<std::string>("Alpha"));
  EXPECT_EQ(a.app_name, std::optional<std::string>("Alpha"));
  EXPECT_EQ(a.title, std::optional<std::string>("alpha"));
  // With no window manager there is no decoration, and at scale 1 points equal pixels, so the
  // frame is just the position and size the window was created with.
  EXPECT_EQ(a.frame, (WindowFrame{10, 10, 200, 150}));
  EXPECT_EQ(a.layer, 0);
  EXPECT_TRUE(a.on_screen);
  // This window was started without a title, which must be reported as absent and not as an empty
  // text.
  EXPECT_EQ(b.title, std::nullopt);

  // Raising one window moves it to the front and must leave the other two in their relative order.
  test::raise_window(alpha.id());
  EXPECT_TRUE(ours_first({alpha.id(), own.id(), beta.id()}));

  own.unmap();
  EXPECT_TRUE(ours_first({alpha.id(), beta.id()})) << "windows off screen are not listed";
}

TEST_F(CaptureX11, AreaScreenshotIsThePlanSizeAndShowsThePattern) {
  ForeignWindow pattern(100, 80, 400, 300, "pattern", "Pattern");
  const std::uint32_t main = main_display();
  // The folders new/folder do not exist yet; the screenshot has to create them.
  auto path = dir_ / "new/folder/area.png";

  auto shot = backend_->screenshot(RegionTarget{main, {100, 80, 400, 300}}, plain_options(), path);
  ASSERT_TRUE(shot.has_value()) << shot.error().text();
  EXPECT_EQ(shot->path, path);
  EXPECT_EQ(std::pair(shot->width, shot->height), std::pair(400u, 300u));
  Picture picture = test::read_png(path);
  EXPECT_EQ(picture.colour_type, 2) << "RGB without alpha";
  ASSERT_EQ(std::pair(picture.width, picture.height), std::pair(400u, 300u));
  EXPECT_EQ(pattern_mismatches(picture, 100, 80, 100, 80), 0);
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

  // Odd sizes come out even, cut rather than resampled.
  auto odd = backend_->screenshot(RegionTarget{main, {101, 81, 301, 201}}, plain_options(), dir_ / "odd.png");
  ASSERT_TRUE(odd.has_value());
  Picture odd_picture = test::read_png(dir_ / "odd.png");
  ASSERT_EQ(std::pair(odd_picture.width, odd_picture.height), std::pair(300u, 200u));
  // The 301 x 201 area loses its last column and row. Shrinking it to 300 x 200 by resampling
  // would shift the pixels and show up here as mismatches.
  EXPECT_EQ(pattern_mismatches(odd_picture, 101, 81, 100, 80), 0);

  // In points at a GDK scale of 2, the same pixels are half the numbers.
  {
    EnvGuard guard("GDK_SCALE");
    setenv("GDK_SCALE", "2", 1);
    // The region 50,40 with 200 x 150 points doubles to 100,80 with 400 x 300 pixels, exactly the
    // area of the pattern window.
    auto scaled = backend_->screenshot(RegionTarget{main, {50, 40, 200, 150}}, plain_options(), dir_ / "scaled.png");
    ASSERT_TRUE(scaled.has_value()) << scaled.error().text();
    Picture scaled_picture = test::read_png(dir_ / "scaled.png");
    ASSERT_EQ(std::pair(scaled_picture.width, scaled_picture.height), std::pair(400u, 300u));
    EXPECT_EQ(pattern_mismatches(scaled_picture, 100, 80, 100, 80), 0);
  }

  // A whole display shrunk to its longest side.
  RecordOptions small = plain_options();
  // 1280 x 800 halves to 640 x 400. Only the sizes are checked, because shrinking mixes
  // neighbouring pixels and the pattern no longer applies.
  small.scale = ScaleMode::maxedge(640);
  auto display = backend_->screenshot(DisplayTarget{main}, small, dir_ / "display.png");
  ASSERT_TRUE(display.has_value());
  EXPECT_EQ(std::pair(display->width, display->height), std::pair(640u, 400u));
  Picture display_picture = test::read_png(dir_ / "display.png");
  EXPECT_EQ(std::pair(display_picture.width, display_picture.height), std::pair(640u, 400u));
}

TEST_F(CaptureX11, PointerIsDrawnOnlyWhenAskedFor) {
  ForeignWindow pattern(100, 80, 400, 300, "pattern", "Pattern");
  const std::uint32_t main = main_display();
  // Desktop pixel 300,230 is inside the pattern window and becomes picture pixel 200,150 once the
  // region's origin of 100,80 is taken off.
  test::warp_pointer(300, 230);
  RecordOptions options = plain_options();

  ASSERT_TRUE(backend_->screenshot(RegionTarget{main, {100, 80, 400, 300}}, options, dir_ / "plain.png"));
  // This first picture is the control: the pointer is already over the area, yet nothing differs.
  EXPECT_EQ(pattern_mismatches(test::read_png(dir_ / "plain.png"), 100, 80, 100, 80), 0);

  options.show_cursor = true;
  ASSERT_TRUE(backend_->screenshot(RegionTarget{main, {100, 80, 400, 300}}, options, dir_ / "pointer.png"));
  Picture with_pointer = test::read_png(dir_ / "pointer.png");
  // The pointer's pixels differ from the pattern, and only around the pointer.
  PixelRect around{200 - 40, 150 - 40, 80, 80};  // picture coordinates
  int near = 0, far = 0;
  for (std::uint32_t y = 0; y < with_pointer.height; ++y) {
    for (std::uint32_t x = 0; x < with_pointer.width; ++x) {
      // The region starts at the window's own corner, so picture coordinates can be passed to the
      // pattern unchanged.
      if (with_pointer.at(x, y) == test::pattern_at(x, y)) continue;
      bool inside = static_cast<int>(x) >= around.x && static_cast<int>(x) < around.x + 80 &&
                    static_cast<int>(y) >= around.y && static_cast<int>(y) < around.y + 80;
      (inside ? near : far)++;
    }
  }
  // Asks for a modest number of changed pixels instead of an exact picture, so the test does not
  // depend on the shape of the server's pointer.
  EXPECT_GT(near, 20);
  EXPECT_EQ(far, 0);
}

// Both solid windows belong to this process and lie on the pattern without touching each other, so
// one can be left out and the other kept in a single picture.
TEST_F(CaptureX11, ExcludedWindowsAreAbsentAndIncludedOnesStay) {
  ForeignWindow pattern(100, 80, 400, 300, "pattern", "Pattern");
  OwnWindow toolbar(150, 120, 100, 80, 0xff0000, "toolbar");
  OwnWindow camera(320, 200, 100, 80, 0x0000ff, "camera");
  const std::uint32_t main = main_display();
  // Desktop positions minus the region's origin: the toolbar lands at 50,40 and the camera at
  // 220,120 in the picture.
  const PixelRect toolbar_rect{150 - 100, 120 - 80, 100, 80};  // in the picture
  const PixelRect camera_rect{320 - 100, 200 - 80, 100, 80};

  // Without exclusions both of our windows show.
  ASSERT_TRUE(backend_->screenshot(RegionTarget{main, {100, 80, 400, 300}}, plain_options(), dir_ / "all.png"));
  Picture all = test::read_png(dir_ / "all.png");
  // Proves that the toolbar is really on screen and fully visible; otherwise its absence further
  // down would mean nothing.
  EXPECT_EQ(count_colour(all, toolbar_rect, {255, 0, 0}), 100 * 80);
  EXPECT_EQ(count_colour(all, camera_rect, {0, 0, 255}), 100 * 80);

  RecordOptions options = plain_options();
  options.exclude_bundle_ids = {kOwnAppId};
  // The camera belongs to the excluded application too, and only its id in this list keeps it in
  // the picture.
  options.include_window_ids = {camera.id()};
  // A region and a whole display are planned separately, so both are tried with the same options.
  for (const CaptureTarget& target :
       {CaptureTarget{RegionTarget{main, {100, 80, 400, 300}}}, CaptureTarget{DisplayTarget{main}}}) {
    auto path = dir_ / "left-out.png";
    auto shot = backend_->screenshot(target, options, path);
    ASSERT_TRUE(shot.has_value()) << shot.error().text();
    Picture picture = test::read_png(path);
    int origin_x = 100, origin_y = 80;
    PixelRect camera_in_picture = camera_rect;
    if (std::holds_alternative<DisplayTarget>(target)) {
      // Compare the pattern's part of the whole display.
      Picture cut;
      // Cutting 400 x 300 pixels from 100,80 turns the display picture into the region picture, so
      // the same rectangles and checks serve both targets.
      cut.width = 400;
      cut.height = 300;
      for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x) cut.pixels.push_back(picture.at(100 + x, 80 + y));
      picture = cut;
    }
    EXPECT_EQ(count_colour(picture, camera_in_picture, {0, 0, 255}), 100 * 80) << debug(target);
    EXPECT_EQ(count_colour(picture, toolbar_rect, {255, 0, 0}), 0) << debug(target);
    // Checks that the pattern shows where the toolbar was, not just that the red is gone. The
    // camera is skipped, and its rectangle is given in desktop pixels here, unlike the rectangles
    // for count_colour.
    EXPECT_EQ(pattern_mismatches(picture, origin_x, origin_y, 100, 80, PixelRect{320, 200, 100, 80}), 0)
        << debug(target);
  }
}

TEST_F(CaptureX11, WindowScreenshotIgnoresWhatCoversIt) {
  ForeignWindow pattern(100, 80, 400, 300, "pattern", "Pattern");
  // The cover lies wholly inside the pattern window, so a copy of the screen would contain 100 x
  // 100 red pixels.
  OwnWindow cover(200, 150, 100, 100, 0xff0000, "cover");
  auto shot = backend_->screenshot(WindowTarget{pattern.id()}, plain_options(), dir_ / "window.png");
  ASSERT_TRUE(shot.has_value()) << shot.error().text();
  EXPECT_EQ(std::pair(shot->width, shot->height), std::pair(400u, 300u));
  EXPECT_EQ(pattern_mismatches(test::read_png(dir_ / "window.png"), 100, 80, 100, 80), 0);

  auto missing = backend_->screenshot(WindowTarget{12345}, plain_options(), dir_ / "none.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "window 12345 not found");
}

TEST_F(CaptureX11, RefusedScreenshotsWriteNothing) {
  const std::uint32_t main = main_display();
  // The region ends at 1300 x 900 on a 1280 x 800 display, past both edges.
  auto outside = backend_->screenshot(RegionTarget{main, {1200, 700, 100, 200}}, plain_options(), dir_ / "a.png");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().text(), "invalid capture region: region falls outside its display");
  // Display 777 does not exist either, but the size is checked first, so that is the error
  // reported.
  auto tiny = backend_->screenshot(RegionTarget{777, {0, 0, 1, 300}}, plain_options(), dir_ / "a.png");
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().text(), "invalid capture region: 1x300 is too small");
  auto no_display = backend_->screenshot(DisplayTarget{777}, plain_options(), dir_ / "a.png");
  ASSERT_FALSE(no_display.has_value());
  EXPECT_EQ(no_display.error().text(), "display 777 not found");
  // All three refused calls were given this same path, so one check covers them.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.png"));

  // A folder that cannot be made is an input/output error.
  klavora::testing::write_file(dir_ / "file", "x");
  // An ordinary file stands where a folder is needed, so the path cannot be created.
  auto blocked = backend_->screenshot(DisplayTarget{main}, plain_options(), dir_ / "file/sub/a.png");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().is<CaptureError::Io>()) << blocked.error().debug();

  // A recording never replaces an existing file.
  klavora::testing::write_file(dir_ / "r.mp4", "mine");
  auto recording = backend_->start_recording(DisplayTarget{main}, RecordOptions{}, dir_ / "r.mp4");
  ASSERT_FALSE(recording.has_value());
  // Besides the refusal itself, the bytes must be untouched, which rules out an output that was
  // opened or emptied before the check.
  EXPECT_EQ(klavora::testing::read_file(dir_ / "r.mp4"), "mine");
}

// The backend was made while permission was granted, and the status still follows each change of
// the environment, so it is worked out at each call and not remembered.
TEST_F(CaptureX11, PermissionFollowsTheDisplay) {
  EXPECT_EQ(backend_->permission_status(), PermissionStatus::granted);
  EXPECT_EQ(backend_->request_permission(), PermissionStatus::granted);

  {
    EnvGuard guard("XDG_SESSION_TYPE");
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    EXPECT_EQ(backend_->permission_status(), PermissionStatus::denied);
    // Asking cannot change anything here: the request simply reports the same denied status.
    EXPECT_EQ(backend_->request_permission(), PermissionStatus::denied);
    EXPECT_TRUE(backend_->displays().error().is<CaptureError::PermissionDenied>());
  }
  {
    EnvGuard guard("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(backend_->permission_status(), PermissionStatus::denied);
    auto shot = backend_->screenshot(DisplayTarget{1}, plain_options(), dir_ / "x.png");
    ASSERT_FALSE(shot.has_value());
    // The permission is checked before the target is looked up, so the text is this one and not
    // that display 1 was not found.
    EXPECT_EQ(shot.error().text(), "screen recording permission not granted");
    EXPECT_TRUE(backend_->windows().error().is<CaptureError::PermissionDenied>());
  }
  // Both guards have restored their variables by now, and the same backend works again without
  // being remade.
  EXPECT_EQ(backend_->permission_status(), PermissionStatus::granted);
}

TEST_F(CaptureX11, UnderAWindowManagerFramesStandForTheirWindows) {
  klavora::testing::TempHome home;  // the window manager's own files stay in the test's folder
  test::DesktopProgram manager("openbox", test::DesktopProgram::Kind::window_manager);
  ASSERT_TRUE(manager.running()) << "openbox did not start";
  // The windows are created after the manager is running, so that it handles them from the start
  // and gives them frames.
  ForeignWindow alpha(10, 10, 200, 150, "336699", "Alpha", "alpha");
  OwnWindow toolbar(150, 120, 100, 80, 0xff0000, "toolbar");
  OwnWindow camera(400, 300, 100, 80, 0x0000ff, "camera");

  std::vector<WindowInfo> listed;
  // The manager frames and maps windows in its own time, so the listing is repeated until all
  // three are there.
  ASSERT_TRUE(test::eventually([&] {
    auto windows = backend_->windows();
    if (!windows) return false;
    // Each attempt starts from an empty list; entries left from an earlier attempt would otherwise
    // add up to a wrong count.
    listed.clear();
    for (const auto& w : *windows) {
      if (w.id == alpha.id() || w.id == toolbar.id() || w.id == camera.id()) listed.push_back(w);
    }
    return listed.size() == 3;
  })) << "the application windows (not their frames) are listed";
  // The last window created is in front. These are the ids of the application windows, while the
  // order follows the frames that hold them.
  EXPECT_EQ(listed[0].id, camera.id());
  EXPECT_EQ(listed[1].id, toolbar.id());
  EXPECT_EQ(listed[2].id, alpha.id());
  EXPECT_EQ(listed[0].bundle_id, std::optional<std::string>(kOwnAppId));
  EXPECT_EQ(listed[2].bundle_id, std::optional<std::string>("Alpha"));
  EXPECT_GE(listed[2].frame.width, 200);  // the frame, with its decoration
  EXPECT_GE(listed[2].frame.height, 150);

  const std::uint32_t main = main_display();
  PixelRect everything{0, 0, 1280, 800};
  RecordOptions options = plain_options();
  // Kept outside the lambda so that the last count can be shown if the wait runs out.
  int red = 0, blue = 0;
  // Waits until all 8000 pixels of the toolbar are painted, so that the red count of 0 below can
  // only come from leaving it out.
  ASSERT_TRUE(test::eventually([&] {
    if (!backend_->screenshot(DisplayTarget{main}, options, dir_ / "wm-all.png")) return false;
    Picture all = test::read_png(dir_ / "wm-all.png");
    red = count_colour(all, everything, {255, 0, 0});
    return red == 100 * 80;
  })) << red;

  options.exclude_bundle_ids = {kOwnAppId};
  options.include_window_ids = {camera.id()};
  ASSERT_TRUE(backend_->screenshot(DisplayTarget{main}, options, dir_ / "wm-left-out.png"));
  Picture left_out = test::read_png(dir_ / "wm-left-out.png");
  red = count_colour(left_out, everything, {255, 0, 0});
  blue = count_colour(left_out, everything, {0, 0, 255});
  // The count covers the whole screen, so the toolbar must be gone wherever the manager placed it.
  // The fill of alpha is neither pure red nor pure blue and does not disturb either count.
  EXPECT_EQ(red, 0);
  EXPECT_EQ(blue, 100 * 80);
}

TEST_F(CaptureX11, WindowsAreLeftOutUnderACompositingManager) {
  // A compositing manager redirects every window itself; the backend then reads the pixels it keeps.
  backend_.reset();
  test::DesktopProgram compositor("xcompmgr", test::DesktopProgram::Kind::compositing_manager);
  ASSERT_TRUE(compositor.running()) << "xcompmgr did not start";
  // The backend from SetUp was made before the compositing manager started; this one is made with
  // it running, so it meets the redirected windows from the beginning.
  auto made = backend();
  ASSERT_TRUE(made.has_value());
  backend_ = std::move(*made);

  ForeignWindow pattern(100, 80, 400, 300, "pattern", "Pattern");
  OwnWindow toolbar(150, 120, 100, 80, 0xff0000, "toolbar");
  const std::uint32_t main = main_display();
  RecordOptions options = plain_options();
  options.exclude_bundle_ids = {kOwnAppId};
  // Declared outside the lambda because the failure message counts the mismatches of the last
  // picture taken.
  Picture picture;
  // The compositing manager paints the screen a moment after the windows change.
  EXPECT_TRUE(test::eventually([&] {
    // A failed screenshot counts as not ready yet, and the wait goes on.
    if (!backend_->screenshot(RegionTarget{main, {100, 80, 400, 300}}, options, dir_ / "composited.png")) return false;
    picture = test::read_png(dir_ / "composited.png");
    // The width is compared first to make sure a full picture was read. Zero mismatches then means
    // that the toolbar is absent and the pattern it covered appears in its place.
    return picture.width == 400 && pattern_mismatches(picture, 100, 80, 100, 80) == 0;
  })) << pattern_mismatches(picture, 100, 80, 100, 80)
      << " pixels differ from the pattern";
}

}  // namespace
}  // namespace klavora::capture
