// The frame grabber of a recording, which follows the windows on screen through the X server's reports
// instead of asking for them at every frame: what it leaves out and shows must still follow the windows.
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/shape.h>

#include "klavora/testing/xvfb.h"
#include "x11/connection.h"
#include "x11/frame_grabber.h"
#include "x11_support.h"

namespace klavora::capture {
namespace {

using test::ForeignWindow;
using test::OwnWindow;
using test::Rgb;

constexpr PixelRect kArea{100, 80, 400, 300};  // the pattern window's rectangle

class FollowingGrabber : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<klavora::testing::XvfbServer>("1280x800x24");
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    xvfb_->export_display();
    auto keeper = x11::Connection::open();
    ASSERT_TRUE(keeper.has_value());
    keeper_ = std::move(*keeper);
    ASSERT_TRUE(x11::keep_window_pixels(*keeper_).has_value());
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.has_value());
    conn_ = std::move(*conn);
    auto grabber = x11::FrameGrabber::create(*conn_);
    ASSERT_TRUE(grabber.has_value());
    grabber_ = std::move(*grabber);
  }

  // The pixel at desktop (x, y) of a grab of kArea leaving `excluded` out.
  struct Shot {
    Image image;
    Rgb at(int x, int y) const {
      const std::uint8_t* p = image.row(static_cast<std::uint32_t>(y - kArea.y)) + (x - kArea.x) * 4;
      return {p[2], p[1], p[0]};
    }
    // Pixels of the rectangle (desktop pixels) in `colour`.
    int count(PixelRect r, Rgb colour) const {
      int n = 0;
      for (int y = r.y; y < r.y + static_cast<int>(r.height); ++y)
        for (int x = r.x; x < r.x + static_cast<int>(r.width); ++x) n += at(x, y) == colour;
      return n;
    }
    // Pixels of the rectangle that are not the pattern window's.
    int not_pattern(PixelRect r) const {
      int n = 0;
      for (int y = r.y; y < r.y + static_cast<int>(r.height); ++y)
        for (int x = r.x; x < r.x + static_cast<int>(r.width); ++x)
          n += !(at(x, y) ==
                 test::pattern_at(static_cast<std::uint32_t>(x - kArea.x), static_cast<std::uint32_t>(y - kArea.y)));
      return n;
    }
  };
  Shot grab(std::vector<std::uint32_t> excluded) {
    auto got = grabber_->grab(x11::GrabRequest{kArea, std::move(excluded), x11::PointerMode::hidden});
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().text());
    return Shot{got ? std::move(*got) : Image::blank(kArea.width, kArea.height)};
  }

  std::unique_ptr<klavora::testing::XvfbServer> xvfb_;
  std::unique_ptr<x11::Connection> keeper_;
  std::unique_ptr<x11::Connection> conn_;
  std::unique_ptr<x11::FrameGrabber> grabber_;
};

TEST_F(FollowingGrabber, LeftOutWindowIsFollowedWhereItMovesAndWhatComesOverItShows) {
  ForeignWindow pattern(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), "pattern",
                        "Pattern");
  OwnWindow toolbar(150, 120, 100, 80, 0xff0000, "toolbar");
  grabber_->follow_windows();

  Shot first = grab({toolbar.id()});
  EXPECT_EQ(first.not_pattern(kArea), 0);
  const auto reads = grabber_->window_stack().reads();
  EXPECT_EQ(reads, 1u);
  // Nothing moved: the next frames ask the X server nothing about the windows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(grab({toolbar.id()}).not_pattern(kArea), 0);
  EXPECT_EQ(grabber_->window_stack().reads(), reads);

  // The left-out window moves: it is left out where it is now, and the place it left shows the pattern.
  test::move_window(toolbar.id(), 300, 220);
  Shot moved = grab({toolbar.id()});
  EXPECT_EQ(moved.not_pattern(kArea), 0);
  EXPECT_GT(grabber_->window_stack().reads(), reads);

  // A window of someone else's opens over the left-out one: it shows there, the rest is the pattern.
  ForeignWindow blue(320, 240, 60, 40, "0000ff", "Blue");
  Shot covered = grab({toolbar.id()});
  const PixelRect blue_rect{320, 240, 60, 40};
  EXPECT_EQ(covered.count(blue_rect, {0, 0, 255}), 60 * 40);
  EXPECT_EQ(covered.count({300, 220, 100, 80}, {255, 0, 0}), 0);

  // Unmapped, the left-out window's place stays the pattern's (and the blue window's).
  toolbar.unmap();
  Shot gone = grab({toolbar.id()});
  EXPECT_EQ(gone.count(blue_rect, {0, 0, 255}), 60 * 40);
  EXPECT_EQ(gone.count({300, 220, 100, 80}, {255, 0, 0}), 0);
}

// Pixels of pure red in a grabbed picture.
int red_pixels(const ImageView& v) {
  int n = 0;
  for (std::uint32_t y = 0; y < v.height; ++y)
    for (std::uint32_t x = 0; x < v.width; ++x) {
      const std::uint8_t* p = v.row(y) + x * 4;
      n += p[2] == 255 && p[1] == 0 && p[0] == 0;
    }
  return n;
}

TEST_F(FollowingGrabber, PipelinedPictureStaysWhileTheNextIsTaken) {
  OwnWindow red(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), 0xff0000, "red");
  grabber_->set_pipelined(true);
  const x11::GrabRequest request{kArea, {}, x11::PointerMode::hidden};
  grabber_->begin_grab(request);
  auto first = grabber_->finish_grab();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(red_pixels(*first), static_cast<int>(kArea.width * kArea.height));

  // The screen changes; the next grab is begun (and the X server has written it) before the first
  // picture is read.
  OwnWindow blue(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), 0x0000ff, "blue");
  grabber_->begin_grab(request);
  std::free(xcb_get_input_focus_reply(conn_->raw(), xcb_get_input_focus(conn_->raw()), nullptr));
  EXPECT_EQ(red_pixels(*first), static_cast<int>(kArea.width * kArea.height));
  auto second = grabber_->finish_grab();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(red_pixels(*second), 0);
  EXPECT_NE(second->data, first->data);

  // Each grab finished without being begun, or begun twice, still answers.
  EXPECT_FALSE(grabber_->finish_grab().has_value());
  grabber_->begin_grab(request);
  grabber_->begin_grab(request);
  EXPECT_TRUE(grabber_->finish_grab().has_value());
}

TEST_F(FollowingGrabber, TwoPipelinedGrabsInFlightAreFinishedInTheOrderAsked) {
  OwnWindow red(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), 0xff0000, "red");
  grabber_->set_pipelined(true);
  const x11::GrabRequest request{kArea, {}, x11::PointerMode::hidden};
  const int all = static_cast<int>(kArea.width * kArea.height);
  // The first is asked for (and written by the X server) before the screen changes, the second after,
  // neither finished in between.
  grabber_->begin_grab(request);
  std::free(xcb_get_input_focus_reply(conn_->raw(), xcb_get_input_focus(conn_->raw()), nullptr));
  OwnWindow blue(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), 0x0000ff, "blue");
  grabber_->begin_grab(request);
  EXPECT_EQ(grabber_->grabs_in_flight(), 2u);
  EXPECT_TRUE(grabber_->wait_for_grab(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  auto first = grabber_->finish_grab();
  ASSERT_TRUE(first.has_value());
  auto second = grabber_->finish_grab();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(red_pixels(*first), all);
  EXPECT_EQ(red_pixels(*second), 0);
  EXPECT_NE(second->data, first->data);
  EXPECT_EQ(grabber_->grabs_in_flight(), 0u);
  EXPECT_TRUE(grabber_->wait_for_grab(std::chrono::steady_clock::now()));  // nothing to wait for

  // A third begun while two are in flight drops the oldest: the next finished is the second one.
  grabber_->begin_grab(request);
  grabber_->begin_grab(request);
  // Both written before the screen changes: the window goes on a connection of its own, which the X
  // server may serve before requests the grabber has only sent.
  std::free(xcb_get_input_focus_reply(conn_->raw(), xcb_get_input_focus(conn_->raw()), nullptr));
  blue.unmap();
  std::free(xcb_get_input_focus_reply(conn_->raw(), xcb_get_input_focus(conn_->raw()), nullptr));
  grabber_->begin_grab(request);
  EXPECT_EQ(grabber_->grabs_in_flight(), 2u);
  auto kept = grabber_->finish_grab();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(red_pixels(*kept), 0);
  auto last = grabber_->finish_grab();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(red_pixels(*last), all);
}

// This process's shared-memory mappings: for each, its size and how much of it is mapped in (kB).
struct SharedMapping {
  long size_kb = 0;
  long resident_kb = 0;
};
std::vector<SharedMapping> shared_mappings() {
  std::vector<SharedMapping> out;
  std::ifstream smaps("/proc/self/smaps");
  bool shared = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    fields >> key;
    if (key.find('-') != std::string::npos) {  // a mapping's first line
      shared = line.find("SYSV") != std::string::npos;
      if (shared) out.emplace_back();
    } else if (shared && key == "Size:" && (fields >> kb)) {
      out.back().size_kb = kb;
    } else if (shared && key == "Rss:" && (fields >> kb)) {
      out.back().resident_kb = kb;
    }
  }
  return out;
}

// A recording prepares its grabs before its clock runs: each picture segment it will use (both, grabbing
// ahead) is set up and mapped in whole already, so that no first picture waits for its memory; the grabs
// after that use the same segments.
TEST_F(FollowingGrabber, PreparingSetsUpAndMapsEverySegmentTheGrabsUse) {
  OwnWindow red(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), 0xff0000, "red");
  const x11::GrabRequest request{kArea, {}, x11::PointerMode::hidden};
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
    auto made = x11::FrameGrabber::create(*conn_);
    ASSERT_TRUE(made.has_value());
    std::unique_ptr<x11::FrameGrabber> grabber = std::move(*made);
    grabber->set_pipelined(pipelined);
    const std::size_t before = shared_mappings().size();
    grabber->prepare(request);
    EXPECT_EQ(grabber->grabs_in_flight(), 0u);
    const std::vector<SharedMapping> prepared = shared_mappings();
    ASSERT_EQ(prepared.size(), before + (pipelined ? 2 : 1));
    for (std::size_t i = before; i < prepared.size(); ++i) {
      EXPECT_GE(prepared[i].size_kb, static_cast<long>(kArea.width * kArea.height * 4 / 1024));
      EXPECT_EQ(prepared[i].resident_kb, prepared[i].size_kb);
    }
    for (int i = 0; i < 3; ++i) {
      grabber->begin_grab(request);
      auto picture = grabber->finish_grab();
      ASSERT_TRUE(picture.has_value());
      EXPECT_EQ(red_pixels(*picture), static_cast<int>(kArea.width * kArea.height));
    }
    EXPECT_EQ(shared_mappings().size(), prepared.size());
  }
}

TEST_F(FollowingGrabber, LeftOutWindowsAreRepaintedWhereverTheAreaLies) {
  // Two left-out windows over the pattern, and a window of someone else's over one of them: the pieces
  // below are asked for with the picture when it is read straight into shared memory, and one by one when
  // the area reaches off the screen (its picture is put together); both ways give the same picture.
  ForeignWindow pattern(1000, 600, 280, 200, "pattern", "Pattern");
  OwnWindow toolbar(1020, 620, 100, 60, 0xff0000, "toolbar");
  OwnWindow notice(1150, 700, 100, 80, 0xff0000, "notice");
  ForeignWindow blue(1180, 720, 30, 30, "0000ff", "Blue");
  grabber_->follow_windows();
  struct Case {
    const char* name;
    PixelRect area;
  };
  const Case cases[] = {
      {"on screen", {1000, 600, 280, 200}},
      {"reaching off the screen", {1000, 600, 400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = grabber_->grab(x11::GrabRequest{c.area, {toolbar.id(), notice.id()}, x11::PointerMode::hidden});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    int wrong = 0;
    for (int y = 600; y < 800; ++y) {
      for (int x = 1000; x < 1280; ++x) {
        const std::uint8_t* p = got->row(static_cast<std::uint32_t>(y - c.area.y)) + (x - c.area.x) * 4;
        const Rgb seen{p[2], p[1], p[0]};
        const bool in_blue = x >= 1180 && x < 1210 && y >= 720 && y < 750;
        const Rgb want =
            in_blue ? Rgb{0, 0, 255}
                    : test::pattern_at(static_cast<std::uint32_t>(x - 1000), static_cast<std::uint32_t>(y - 600));
        wrong += !(seen == want);
      }
    }
    EXPECT_EQ(wrong, 0);
    if (c.area.width > 280) {
      const std::uint8_t* off = got->row(250) + 350 * 4;  // off the screen: black
      EXPECT_EQ(off[0] | off[1] | off[2], 0);
    }
  }
}

// A desktop background published as desktop tools do: a pixmap of w x h in a pattern of its own, drawn
// as the root's background and named by the root's _XROOTPMAP_ID, until this goes.
class PublishedBackground {
 public:
  PublishedBackground(std::uint16_t width, std::uint16_t height) : width_(width), height_(height) {
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, pixmap, root_, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
    std::vector<std::uint32_t> row(width);
    for (std::uint16_t y = 0; y < height; ++y) {
      for (std::uint16_t x = 0; x < width; ++x) {
        const Rgb c = colour(x, y);
        row[x] = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
      }
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, 1, 0, static_cast<std::int16_t>(y), 0,
                    screen->root_depth, width * 4u, reinterpret_cast<const std::uint8_t*>(row.data()));
    }
    xcb_free_gc(conn_, gc);
    xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(conn_, 0, root_, 0, 0, 0, 0);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom(), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~PublishedBackground() {
    xcb_delete_property(conn_, root_, atom());
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_disconnect(conn_);
  }
  PublishedBackground(const PublishedBackground&) = delete;
  PublishedBackground& operator=(const PublishedBackground&) = delete;

  // The pattern: a colour for every pixel of a small pixmap, so a repeat out of step shows.
  static Rgb colour(int x, int y) {
    return {static_cast<std::uint8_t>((x * 37 + 11) & 255), static_cast<std::uint8_t>((y * 53 + 7) & 255),
            static_cast<std::uint8_t>(((x + y) * 29) & 255)};
  }
  // What a compositing manager shows at desktop (x, y): the pixmap repeated from the root's corner.
  Rgb at(int x, int y) const { return colour(x % width_, y % height_); }

 private:
  xcb_atom_t atom() {
    const char name[] = "_XROOTPMAP_ID";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 1, height_ = 1;
};

TEST_F(FollowingGrabber, BehindALeftOutWindowThePublishedBackgroundRepeatsFromTheRootsCorner) {
  // Nothing else under the left-out window, which lies off the pixmaps' steps: its place shows the
  // background as the screen around it does, whatever the pixmap's size; none published: black.
  OwnWindow toolbar(151, 121, 100, 80, 0xff0000, "toolbar");
  const PixelRect hole{151, 121, 100, 80};
  grabber_->follow_windows();
  struct Case {
    const char* name;
    std::uint16_t width, height;
  };
  const Case cases[] = {
      {"a few pixels, as xsetroot-style tools publish", 3, 2},
      {"smaller than the window: repeats inside it", 64, 48},
      {"as large as the screen", 1280, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishedBackground background(c.width, c.height);
    Shot shot = grab({toolbar.id()});
    int wrong = 0;
    for (int y = kArea.y; y < kArea.y + static_cast<int>(kArea.height); ++y)
      for (int x = kArea.x; x < kArea.x + static_cast<int>(kArea.width); ++x)
        wrong += !(shot.at(x, y) == background.at(x, y));
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(grab({toolbar.id()}).count(hole, {0, 0, 0}), 100 * 80) << "nothing published";
}

// A window of this process cut to a shape as the camera bubble is: its off-screen pixels outside the
// shape keep what was drawn before the cut (`stale`), which the screen never shows; inside, `colour`.
class ShapedWindow {
 public:
  ShapedWindow(int x, int y, int size, std::uint32_t stale, std::uint32_t colour) : size_(size) {
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    id_ = xcb_generate_id(conn_);
    const uint32_t values[] = {stale, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(x), int16_t(y), uint16_t(size),
                      uint16_t(size), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, id_);
    sync();  // painted whole in the stale colour
    xcb_change_window_attributes(conn_, id_, XCB_CW_BACK_PIXEL, &colour);
    cut(disc());
  }
  ~ShapedWindow() { xcb_disconnect(conn_); }
  std::uint32_t id() const { return id_; }
  // The disc filling the window, row by row, as shaped windows are cut.
  std::vector<xcb_rectangle_t> disc() const {
    std::vector<xcb_rectangle_t> rows;
    const double r = size_ / 2.0;
    for (int y = 0; y < size_; ++y) {
      const double dy = y + 0.5 - r;
      const int half = static_cast<int>(std::lround(std::sqrt(std::max(0.0, r * r - dy * dy))));
      if (half > 0) rows.push_back({int16_t(size_ / 2 - half), int16_t(y), uint16_t(2 * half), 1});
    }
    return rows;
  }
  bool inside_disc(int x, int y) const {
    for (const auto& row : disc())
      if (y == row.y && x >= row.x && x < row.x + row.width) return true;
    return false;
  }
  // Cuts the window to `rects` and paints what shows of it in its colour (the rest keeps its pixels).
  void cut(const std::vector<xcb_rectangle_t>& rects) {
    xcb_shape_rectangles(conn_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id_, 0, 0,
                         uint32_t(rects.size()), rects.data());
    xcb_clear_area(conn_, 0, id_, 0, 0, 0, 0);
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t id_ = 0;
  int size_ = 0;
};

// A shaped window (the camera bubble) over a left-out one (the recording frame): where the left-out
// window is painted again from the windows below, the shaped one shows only inside its shape, and the
// rest of its rectangle shows what is below it, as on the screen. Its shape is followed when it changes.
TEST_F(FollowingGrabber, AShapedWindowOverALeftOutOneShowsOnlyInsideItsShape) {
  ForeignWindow pattern(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), "pattern",
                        "Pattern");
  OwnWindow frame(120, 100, 300, 250, 0xff0000, "frame");
  constexpr int kX = 200, kY = 150, kSize = 100;
  ShapedWindow bubble(kX, kY, kSize, 0xff00ff, 0x0000ff);
  grabber_->follow_windows();
  auto wrong_pixels = [&](const Shot& shot, const std::function<bool(int, int)>& shows) {
    int wrong = 0, stale = 0;
    for (int y = kY; y < kY + kSize; ++y) {
      for (int x = kX; x < kX + kSize; ++x) {
        const Rgb seen = shot.at(x, y);
        const Rgb want = shows(x - kX, y - kY) ? Rgb{0, 0, 255}
                                               : test::pattern_at(static_cast<std::uint32_t>(x - kArea.x),
                                                                  static_cast<std::uint32_t>(y - kArea.y));
        wrong += !(seen == want);
        stale += seen == Rgb{255, 0, 255};
      }
    }
    return std::to_string(wrong) + " pixels wrong, " + std::to_string(stale) + " of them the stale colour";
  };
  const std::string clean = "0 pixels wrong, 0 of them the stale colour";
  auto disc = [&](int x, int y) { return bubble.inside_disc(x, y); };
  EXPECT_EQ(wrong_pixels(grab({frame.id()}), disc), clean);
  EXPECT_EQ(wrong_pixels(grab({frame.id()}), disc), clean) << "the next frame, from what the stack keeps";

  // Cut again to its left half: the right half shows the pattern now.
  bubble.cut({{0, 0, kSize / 2, kSize}});
  EXPECT_EQ(wrong_pixels(grab({frame.id()}), [&](int x, int) { return x < kSize / 2; }), clean);
}

TEST_F(FollowingGrabber, WithoutFollowingEveryGrabAsksAfresh) {
  ForeignWindow pattern(kArea.x, kArea.y, static_cast<int>(kArea.width), static_cast<int>(kArea.height), "pattern",
                        "Pattern");
  OwnWindow toolbar(150, 120, 100, 80, 0xff0000, "toolbar");
  EXPECT_EQ(grab({toolbar.id()}).not_pattern(kArea), 0);
  test::move_window(toolbar.id(), 300, 220);
  EXPECT_EQ(grab({toolbar.id()}).not_pattern(kArea), 0);
  EXPECT_EQ(grabber_->window_stack().reads(), 2u);
}

}  // namespace
}  // namespace klavora::capture
