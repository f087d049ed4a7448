// The capture plan: checks, pixel sizes and what is left out.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "klavora/capture/plan.h"

namespace klavora::capture {
namespace {

// Checks how a capture is planned from plain data, with no screen involved: content() builds the
// displays and windows by hand, and each test passes them to plan or display_filter together with
// a target, a scale mode, the applications to exclude and the window ids to include. The first
// tests cover the arithmetic of pixel_size and pixel_count, on which the expected plan sizes rest.
// The later ones follow display, region and window targets through plan, then look at which
// windows the filter leaves out. Refusals are compared by their whole text, so the wording is held
// fixed too.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pixel rectangle is the given and the point values are derived by dividing by scale, so 3024
// x 1964 at scale 2 is listed as 1512 x 982 points. The scale must not be zero, and the casts drop
// any fraction of a point.
ContentDisplay display(std::uint32_t id, PixelRect pixels, float scale, bool is_main) {
  ContentDisplay d;
  d.pixels = pixels;
  d.info.id = id;
  d.info.x = pixels.x / scale;
  d.info.y = pixels.y / scale;
  d.info.width = static_cast<std::uint32_t>(pixels.width / scale);
  d.info.height = static_cast<std::uint32_t>(pixels.height / scale);
  d.info.scale = scale;
  d.info.is_main = is_main;
  return d;
}

// The bundle text serves as both bundle id and application name; nullopt leaves both unset. The
// frame is copied into the pixel rectangle with its fractions cut off, which amounts to a scale of
// 1.
ContentWindow window(std::uint32_t id, std::uint32_t top_level, std::optional<std::string> bundle, WindowFrame frame) {
  ContentWindow w;
  w.info.id = id;
  w.info.bundle_id = bundle;
  w.info.app_name = bundle;
  w.info.frame = frame;
  w.info.on_screen = true;
  w.top_level = top_level;
  w.pixels = PixelRect{static_cast<std::int32_t>(frame.x), static_cast<std::int32_t>(frame.y),
                       static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
  return w;
}

// A 1512 x 982 point display at scale 2 (id 1) and a 1920 x 1080 one at scale 1 to its right (id 2); two
// windows of our own, one of another application and one without any application.
ShareableContent content() {
  ShareableContent c;
  c.displays.push_back(display(1, {0, 0, 3024, 1964}, 2.0f, true));
  c.displays.push_back(display(2, {3024, 0, 1920, 1080}, 1.0f, false));
  // Each top-level id here is the window id plus 100. The two never coincide, so a filter that
  // listed window ids where top-level ids belong would fail the comparisons.
  c.windows.push_back(window(10, 110, std::string(kOwnAppId), {20, 20, 300, 60}));
  c.windows.push_back(window(11, 111, std::string(kOwnAppId), {400, 300, 200, 200}));
  c.windows.push_back(window(20, 120, std::string("org.example.Editor"), {0, 0, 600, 400}));
  // The odd size is deliberate input for the window target test, where 641 x 481 has to come out
  // as 640 x 480.
  c.windows.push_back(window(21, 121, std::nullopt, {50, 50, 641, 481}));
  return c;
}

TEST(CapturePlan, WorkedPixelSizes) {
  struct Case {
    // Width and height are in points and factor is pixels per point; the expected px_w and px_h
    // are what is left after scaling, rounding and evening.
    double w, h, factor;
    ScaleMode mode;
    std::uint32_t px_w, px_h;
  };
  // In the fourth row 1512 x 982 points become 3024 x 1964 pixels. Bringing the longer side to
  // 1920 makes the height 1964 * 1920 / 3024 = 1246.98, which rounds to 1247 and then drops to the
  // even 1246. In the row with 640.5 x 480.5 the halves round up to 641 and 481 before evening,
  // giving 640 x 480.
  const Case cases[] = {
      {1440, 900, 2, ScaleMode::native(), 2880, 1800},
      {1440, 900, 2, ScaleMode::points(), 1440, 900},
      {1440, 900, 2, ScaleMode::maxedge(1920), 1920, 1200},
      {1512, 982, 2, ScaleMode::maxedge(1920), 1920, 1246},
      {1512, 982, 2, ScaleMode::maxedge(1280), 1280, 830},
      {800, 600, 1, ScaleMode::maxedge(1920), 800, 600},
      {640.5, 480.5, 1, ScaleMode::points(), 640, 480},
      {641, 481, 1, ScaleMode::points(), 640, 480},
      {600, 400, 1, ScaleMode::maxedge(1920), 600, 400},  // never enlarged
      {0.4, 0.4, 1, ScaleMode::native(), 2, 2},
      {2, 2, 2, ScaleMode::native(), 4, 4},
      {800, 600, 0, ScaleMode::native(), 800, 600},  // a factor that is not above 0 counts as 1
      {800, 600, kNaN, ScaleMode::native(), 800, 600},
      {4000, kNaN, 1, ScaleMode::maxedge(1000), 1000, 2},  // the width alone decides when the height is NaN
  };
  for (const auto& c : cases) {
    auto [w, h] = pixel_size(c.w, c.h, c.factor, c.mode);
    EXPECT_EQ(w, c.px_w) << c.w << "x" << c.h << " @" << c.factor;
    EXPECT_EQ(h, c.px_h) << c.w << "x" << c.h << " @" << c.factor;
  }
}

// A count is rounded first, made even second and kept between 2 and 4294967294. So 1.4 rounds to 1
// and is lifted to 2, and negative or NaN input also ends at 2.
TEST(CapturePlan, PixelCountRounding) {
  EXPECT_EQ(pixel_count(1919.5), 1920u);  // halves away from zero
  EXPECT_EQ(pixel_count(1081), 1080u);    // odd counts go down
  EXPECT_EQ(pixel_count(1.4), 2u);
  EXPECT_EQ(pixel_count(-7), 2u);
  EXPECT_EQ(pixel_count(kNaN), 2u);
  // 4294967294 is the largest even number that 32 unsigned bits hold. Converting 1e12 directly
  // would be undefined behaviour in C++, so the limit has to apply before the conversion.
  EXPECT_EQ(pixel_count(1e12), 4294967294u);
}

TEST(CapturePlan, DisplayTarget) {
  auto plan_1280 = plan(content(), DisplayTarget{1}, ScaleMode::maxedge(1280), {}, {});
  // ASSERT leaves the test here on failure, because the lines below dereference the plan. The
  // streamed error() is evaluated only when the assertion fails, that is, when there is an error
  // to read.
  ASSERT_TRUE(plan_1280.has_value()) << plan_1280.error().text();
  EXPECT_EQ(plan_1280->width, 1280u);
  EXPECT_EQ(plan_1280->height, 830u);
  EXPECT_EQ(plan_1280->filter.kind, ContentFilter::Kind::display);
  // Only the output shrinks to 1280 x 830; the source stays the full 3024 x 1964 pixels of the
  // display.
  EXPECT_EQ(plan_1280->source_pixels, (PixelRect{0, 0, 3024, 1964}));
  // An absent source_rect stands for the whole display; a region target fills it in.
  EXPECT_FALSE(plan_1280->source_rect.has_value());

  auto missing = plan(content(), DisplayTarget{9}, ScaleMode::native(), {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "display 9 not found");
}

TEST(CapturePlan, RegionChecks) {
  struct Case {
    std::uint32_t display;
    Region region;
    const char* error;  // nullptr: accepted
  };
  // The rows pin the order of the checks: size, then display, then bounds. Display 999 with a 1 x
  // 300 region reports the size, while the same display with 2 x 2, the smallest size accepted,
  // reports the missing display. For the bounds, 1512 - 99 + 100 = 1513 is one point past the
  // right edge and is refused, and a NaN origin counts as outside.
  const Case cases[] = {
      // Too small is refused before the display is looked up.
      {999, {0, 0, 1, 300}, "invalid capture region: 1x300 is too small"},
      {1, {0, 0, 1.5, 300}, "invalid capture region: 1.5x300 is too small"},
      {1, {0, 0, kNaN, 300}, "invalid capture region: NaNx300 is too small"},
      {1, {0, 0, 300, kNaN}, "invalid capture region: 300xNaN is too small"},
      {999, {0, 0, 2, 2}, "display 999 not found"},
      {1, {1512 - 100, 982 - 50, 100, 50}, nullptr},  // ends exactly at the right and bottom edges
      {1, {1512 - 99, 982 - 50, 100, 50}, "invalid capture region: region falls outside its display"},
      {1, {1512 - 100, 982 - 49, 100, 50}, "invalid capture region: region falls outside its display"},
      {1, {-1, 0, 100, 50}, "invalid capture region: region falls outside its display"},
      {1, {0, -0.5, 100, 50}, "invalid capture region: region falls outside its display"},
      {1, {kNaN, 0, 100, 50}, "invalid capture region: region falls outside its display"},
      {2, {1512, 0, 100, 50}, nullptr},  // area coordinates are the display's own, not the desktop's
  };
  for (const auto& c : cases) {
    auto got = plan(content(), RegionTarget{c.display, c.region}, ScaleMode::native(), {}, {});
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << debug(c.region) << ": " << got.error().text();
    } else {
      // A failed ASSERT returns from the whole test, so the rows after it are not run.
      ASSERT_FALSE(got.has_value()) << debug(c.region);
      EXPECT_EQ(got.error().text(), c.error) << debug(c.region);
    }
  }
}

// Scale modes change the output size but not the source: 2 x 2 points on display 1 give 2 x 2 in
// points mode and 4 x 4 in native mode. The plan keeps the source twice, as source_pixels in
// desktop pixels and as source_rect in the points that were asked for.
TEST(CapturePlan, RegionSizesAndSource) {
  auto tiny_points = plan(content(), RegionTarget{1, {10, 10, 2, 2}}, ScaleMode::points(), {}, {});
  ASSERT_TRUE(tiny_points.has_value());
  EXPECT_EQ(std::pair(tiny_points->width, tiny_points->height), std::pair(2u, 2u));
  auto tiny_native = plan(content(), RegionTarget{1, {10, 10, 2, 2}}, ScaleMode::native(), {}, {});
  ASSERT_TRUE(tiny_native.has_value());
  EXPECT_EQ(std::pair(tiny_native->width, tiny_native->height), std::pair(4u, 4u));
  EXPECT_EQ(tiny_native->source_pixels, (PixelRect{20, 20, 4, 4}));
  EXPECT_EQ(tiny_native->source_rect, (Region{10, 10, 2, 2}));

  // On the second display the source is offset by that display's place in the desktop.
  auto right = plan(content(), RegionTarget{2, {10.5, 20, 101, 51}}, ScaleMode::native(), {}, {});
  ASSERT_TRUE(right.has_value());
  // At scale 1 the left edge 10.5 rounds to 11 and is added to the display's 3024, giving 3035.
  // The source keeps its odd 101 x 51 pixels; only the output is evened, to 100 x 50.
  EXPECT_EQ(right->source_pixels, (PixelRect{3024 + 11, 20, 101, 51}));
  EXPECT_EQ(std::pair(right->width, right->height), std::pair(100u, 50u));
}

TEST(CapturePlan, WindowTargetIgnoresTheLists) {
  auto got = plan(content(), WindowTarget{21}, ScaleMode::points(), {std::string(kOwnAppId)}, {10});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->filter.kind, ContentFilter::Kind::window);
  // The window filter carries the window's own id, 21, and not its top-level id, 121, although the
  // list of left-out windows holds top-level ids.
  EXPECT_EQ(got->filter.id, 21u);
  EXPECT_TRUE(got->filter.excluded_top_levels.empty());
  EXPECT_EQ(std::pair(got->width, got->height), std::pair(640u, 480u));

  auto own = plan(content(), WindowTarget{10}, ScaleMode::points(), {std::string(kOwnAppId)}, {});
  ASSERT_TRUE(own.has_value()) << "a window target is captured even when its application is excluded";

  auto missing = plan(content(), WindowTarget{5}, ScaleMode::points(), {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "window 5 not found");
}

TEST(CapturePlan, DisplayFilterLeavesOutExcludedApplications) {
  const ShareableContent c = content();
  struct Case {
    // Exclusion goes by application id and inclusion by window id, while the result is in
    // top-level ids.
    std::vector<std::string> exclude;
    std::vector<std::uint32_t> include;
    std::vector<std::uint32_t> left_out;
  };
  // In the fourth row both of our windows match the excluded application; including 11 spares its
  // top level 111, so 110 alone is left out.
  const Case cases[] = {
      {{}, {}, {}},
      {{"org.nobody.App"}, {10, 11}, {}},  // no application matched: the inclusion list is not used
      {{std::string(kOwnAppId)}, {}, {110, 111}},
      {{std::string(kOwnAppId)}, {11, 4242}, {110}},  // unknown included ids are skipped
      {{"COM.ORVENDEL.KLAVORA"}, {}, {}},             // exact, case-sensitive
      {{std::string(kOwnAppId), "org.example.Editor"}, {}, {110, 111, 120}},
  };
  for (const auto& k : cases) {
    ContentFilter filter = display_filter(c, c.displays[0], k.exclude, k.include);
    // Vector equality also checks the order, so the ids have to come in the order of content's
    // windows.
    EXPECT_EQ(filter.excluded_top_levels, k.left_out);
    // The same lists go through plan with a region target, which shows that regions get the same
    // filter as calling display_filter directly.
    auto planned = plan(c, RegionTarget{1, {0, 0, 100, 100}}, ScaleMode::points(), k.exclude, k.include);
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(planned->filter.excluded_top_levels, k.left_out);
  }
}

TEST(CapturePlan, ContentProtectedWindowsAreLeftOutOfEveryDisplayCapture) {
  // Our window 11 (the teleprompter, say) is protected: left out with no lists at all (a screenshot),
  // also when its id is included; window 10 of ours appears unless its application is excluded.
  ShareableContent c = content();
  // Index 1 is window 11, with top level 111; this depends on the order in which content() adds
  // the windows.
  c.windows[1].content_protected = true;
  struct Case {
    std::vector<std::string> exclude;
    std::vector<std::uint32_t> include;
    std::vector<std::uint32_t> left_out;
  };
  // In the third row including window 10 spares it from the exclusion of our application, so only
  // the protected 111 remains left out.
  const Case cases[] = {
      {{}, {}, {111}},
      {{}, {11}, {111}},
      {{std::string(kOwnAppId)}, {10}, {111}},
      {{std::string(kOwnAppId)}, {}, {110, 111}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(display_filter(c, c.displays[0], k.exclude, k.include).excluded_top_levels, k.left_out);
    auto planned = plan(c, DisplayTarget{1}, ScaleMode::points(), k.exclude, k.include);
    ASSERT_TRUE(planned.has_value());
    EXPECT_EQ(planned->filter.excluded_top_levels, k.left_out);
  }
}

}  // namespace
}  // namespace klavora::capture
