// The one conversion between the program's desktop points (origin at the primary monitor's top-left
// corner) and the window system's root coordinates, over tables of monitors; and the pixel regions of
// window shapes.
#include <gtest/gtest.h>

#include <cmath>

#include "klavora/shell/desktop_geometry.h"
#include "window_region.h"

namespace klavora::shell {

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

namespace {

// A 600-pixel monitor on the left and the primary one (with a 40-pixel panel at its bottom) right of it.
const std::vector<RootMonitor> kPrimaryOnTheRight = {
    {{0, 0, 600, 900}, {0, 0, 600, 900}, false},
    {{600, 0, 1000, 900}, {600, 0, 1000, 860}, true},
};

TEST(DesktopGeometry, PrimaryRightOfAnotherMonitorMovesTheOrigin) {
  const DesktopGeometry desktop(kPrimaryOnTheRight);
  EXPECT_EQ(desktop.origin().x, 600);
  EXPECT_EQ(desktop.origin().y, 0);

  // The recording frame around the area (100, 200, 300 x 200) of the primary monitor.
  EXPECT_EQ(desktop.to_root(Rect{98, 198, 304, 204}), (Rect{698, 198, 304, 204}));
  // A region at the primary's left edge puts the frame two pixels onto the left monitor, and back.
  EXPECT_EQ(desktop.to_root(Point{-2, -2}).x, 598);
  EXPECT_EQ(desktop.from_root(Rect{598, -2, 10, 10}), (Rect{-2, -2, 10, 10}));

  const std::vector<Rect> monitors = desktop.monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0], (Rect{-600, 0, 600, 900}));
  EXPECT_EQ(monitors[1], (Rect{0, 0, 1000, 900}));

  // Work areas: the primary's without a point; else the monitor holding the point; outside every
  // monitor, the primary's again.
  EXPECT_EQ(desktop.work_area(), (Rect{0, 0, 1000, 860}));
  EXPECT_EQ(desktop.work_area(Point{-100, 50}), (Rect{-600, 0, 600, 900}));
  EXPECT_EQ(desktop.work_area(Point{999, 899}), (Rect{0, 0, 1000, 860}));
  EXPECT_EQ(desktop.work_area(Point{5000, 50}), (Rect{0, 0, 1000, 860}));
}

TEST(DesktopGeometry, WhichMonitorIsPrimary) {
  struct Case {
    const char* layout;
    std::vector<RootMonitor> monitors;
    Point origin;
  };
  const std::vector<Case> cases = {
      {"flagged primary below another", {{{0, 0, 800, 600}, {}, false}, {{0, 600, 1920, 1080}, {}, true}}, {0, 600}},
      {"the flag wins over the monitor at the root origin",
       {{{0, 0, 1920, 1080}, {}, false}, {{1920, 0, 800, 600}, {}, true}},
       {1920, 0}},
      {"no flag: the monitor at the root origin",
       {{{1280, 0, 800, 600}, {}, false}, {{0, 0, 1280, 800}, {}, false}},
       {0, 0}},
      {"no flag and none at the origin: the first",
       {{{1280, 200, 800, 600}, {}, false}, {{0, 100, 1280, 800}, {}, false}},
       {1280, 200}},
      {"one monitor", {{{0, 0, 1280, 800}, {}, true}}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const DesktopGeometry desktop(c.monitors);
    EXPECT_EQ(desktop.origin().x, c.origin.x);
    EXPECT_EQ(desktop.origin().y, c.origin.y);
    const Point there = desktop.to_root(Point{12.5, 7.25});
    EXPECT_EQ(there.x, c.origin.x + 12.5);
    EXPECT_EQ(there.y, c.origin.y + 7.25);
    EXPECT_EQ(desktop.from_root(there).x, 12.5);
    EXPECT_EQ(desktop.from_root(there).y, 7.25);
  }
}

TEST(DesktopGeometry, WithoutAPrimaryMonitorThereIsNoPrimaryWorkArea) {
  struct Case {
    const char* layout;
    std::vector<RootMonitor> monitors;
    bool primary;
    Rect work_area;  // without a point
  };
  const std::vector<Case> cases = {
      {"two monitors, none flagged",
       {{{0, 0, 1280, 800}, {0, 0, 1280, 760}, false}, {{1280, 0, 800, 600}, {1280, 0, 800, 600}, false}},
       false,
       {}},
      {"one monitor listed, not the primary one (GDK leaves out monitors without an output)",
       {{{640, 0, 640, 800}, {640, 0, 640, 800}, false}},
       false,
       {}},
      {"two monitors, the second flagged",
       {{{0, 0, 1280, 800}, {0, 0, 1280, 800}, false}, {{1280, 0, 800, 600}, {1280, 0, 800, 560}, true}},
       true,
       {0, 0, 800, 560}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const DesktopGeometry desktop(c.monitors);
    EXPECT_EQ(desktop.has_primary(), c.primary);
    EXPECT_EQ(desktop.work_area(), c.work_area);
  }
  // Without a primary monitor a point on a monitor still finds that monitor's work area, and points keep
  // the monitor at the root's corner as their origin; a point on no monitor finds nothing.
  const DesktopGeometry none_flagged(cases[0].monitors);
  EXPECT_EQ(none_flagged.origin().x, 0);
  EXPECT_EQ(none_flagged.work_area(Point{1300, 10}), (Rect{1280, 0, 800, 600}));
  EXPECT_EQ(none_flagged.work_area(Point{5000, 10}), Rect{});
}

TEST(DesktopGeometry, WithoutMonitorsTheWorkAreaIsEmpty) {
  const DesktopGeometry none;
  EXPECT_EQ(none.work_area(), Rect{});
  EXPECT_EQ(none.work_area(Point{10, 10}), Rect{});
  EXPECT_TRUE(none.monitors().empty());
  EXPECT_EQ(none.to_root(Point{3, 4}).x, 3);
}

// ---- shapes ----

struct RegionFacts {
  long area = 0;
  cairo_region_t* region;
  explicit RegionFacts(const WindowShape& shape) : region(shape_region(shape)) {
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(region, i, &r);
      area += long(r.width) * r.height;
    }
  }
  ~RegionFacts() { cairo_region_destroy(region); }
  bool has(int x, int y) const { return cairo_region_contains_point(region, x, y); }
};

TEST(WindowShapes, TheRingCoversTheEdgeBandAndNothingInside) {
  const RegionFacts ring(ring_shape(304, 204, 2));
  EXPECT_EQ(ring.area, 304L * 204 - 300L * 200);
  for (auto [x, y] : {std::pair{0, 0}, {303, 203}, {1, 100}, {302, 100}, {150, 1}, {150, 202}}) {
    EXPECT_TRUE(ring.has(x, y)) << x << ", " << y;
  }
  for (auto [x, y] : {std::pair{2, 2}, {301, 201}, {150, 100}, {2, 100}, {150, 201}}) {
    EXPECT_FALSE(ring.has(x, y)) << x << ", " << y;
  }
}

TEST(WindowShapes, RoundedCornersAndEllipsesFollowTheCurve) {
  // A pill: half-height corners; a corner pixel is cut, the middle of every edge is kept.
  const RegionFacts pill(rounded_shape(70, 8, 460, 40, 20));
  for (auto [x, y] : {std::pair{70, 8}, {529, 8}, {70, 47}, {529, 47}, {72, 10}}) {
    EXPECT_FALSE(pill.has(x, y)) << x << ", " << y;
  }
  for (auto [x, y] : {std::pair{300, 8}, {300, 47}, {70, 28}, {529, 28}, {100, 20}}) {
    EXPECT_TRUE(pill.has(x, y)) << x << ", " << y;
  }
  EXPECT_FALSE(pill.has(69, 28));
  EXPECT_FALSE(pill.has(300, 48));
  const double pill_area = 460.0 * 40 - (4 - M_PI) * 20 * 20;
  EXPECT_NEAR(double(pill.area), pill_area, pill_area * 0.01);

  // A radius larger than the piece allows is a pill, not a wider cut.
  const RegionFacts capped(rounded_shape(0, 0, 100, 20, 500));
  EXPECT_TRUE(capped.has(50, 0));
  EXPECT_TRUE(capped.has(0, 10));

  // A circle bubble.
  const RegionFacts circle(ellipse_shape(200, 200));
  EXPECT_TRUE(circle.has(100, 100));
  EXPECT_TRUE(circle.has(0, 100));
  EXPECT_TRUE(circle.has(100, 0));
  EXPECT_TRUE(circle.has(199, 100));
  EXPECT_FALSE(circle.has(0, 0));
  EXPECT_FALSE(circle.has(199, 199));
  EXPECT_FALSE(circle.has(20, 20));
  EXPECT_NEAR(double(circle.area), M_PI * 100 * 100, M_PI * 100 * 100 * 0.01);

  // Pieces add up; no piece and an empty piece show nothing.
  WindowShape two = rounded_shape(0, 0, 10, 10, 0);
  two.pieces.push_back(ShapePiece{20, 0, 10, 10});
  EXPECT_EQ(RegionFacts(two).area, 200);
  EXPECT_EQ(RegionFacts(WindowShape{}).area, 0);
  EXPECT_EQ(RegionFacts(rounded_shape(5, 5, 0, 10, 3)).area, 0);
}

TEST(WindowShapes, ThePageShapeIsWhatIsAtLeastHalfOpaque) {
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("device scale " + std::to_string(scale));
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40 * scale, 20 * scale);
    cairo_surface_set_device_scale(picture, scale, scale);
    cairo_t* cr = cairo_create(picture);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.62);  // the countdown's disc: shown
    cairo_rectangle(cr, 10, 5, 20, 10);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.4);  // a soft shadow: left out
    cairo_rectangle(cr, 0, 15, 40, 5);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* painted = painted_region(picture);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(painted, &extents);
    EXPECT_EQ(extents.x, 10);
    EXPECT_EQ(extents.y, 5);
    EXPECT_EQ(extents.width, 20);
    EXPECT_EQ(extents.height, 10);
    EXPECT_EQ(cairo_region_contains_rectangle(painted, &extents), CAIRO_REGION_OVERLAP_IN);
    cairo_region_destroy(painted);
    cairo_surface_destroy(picture);
  }
}

}  // namespace
}  // namespace klavora::shell
