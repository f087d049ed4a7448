/*
 * Works out what to capture and how large the frames become, from a snapshot of displays and
 * windows. The plan looks up its target, builds the content filter, records the source area in
 * pixels, and finally turns the size in points into an even frame size. Lookup and region errors
 * return early, so a plan that comes back is complete. Sizes in points and in pixels are both in
 * play here, with the display's or window's scale as the factor between them.
 */
#include "klavora/capture/plan.h"

#include <algorithm>
#include <cmath>

namespace klavora::capture {
namespace {

// Zero, negative and NaN factors fail the comparison and count as 1.
double usable_factor(double factor) { return factor > 0 ? factor : 1.0; }

// The part of a display covered by an area given in that display's points.
PixelRect area_pixels(const ContentDisplay& display, const Region& region, double factor) {
  // Rounds one edge to a pixel and clamps it to 0..limit. Rounding edges instead of the width lets
  // neighbouring areas meet without gap or overlap: at factor 1.5, x 1 and width 3 give edges 2
  // and 6, so 4 pixels, where rounding 4.5 would give 5.
  auto edge = [&](double points, std::uint32_t limit) {
    double px = std::round(points * factor);
    // Written as a negation so that NaN ends up at 0 as well.
    if (!(px >= 0)) return 0.0;
    return std::min(px, static_cast<double>(limit));
  };
  double left = edge(region.x, display.pixels.width);
  double top = edge(region.y, display.pixels.height);
  double right = edge(region.x + region.width, display.pixels.width);
  double bottom = edge(region.y + region.height, display.pixels.height);
  PixelRect out;
  out.x = display.pixels.x + static_cast<std::int32_t>(left);
  out.y = display.pixels.y + static_cast<std::int32_t>(top);
  out.width = static_cast<std::uint32_t>(std::max(0.0, right - left));
  out.height = static_cast<std::uint32_t>(std::max(0.0, bottom - top));
  return out;
}

}  // namespace

// Rounds to an even count of at least 2: 101 becomes 100, and 1 becomes 0 and then 2. Negative and
// NaN input also gives 2. The range is tested before the cast because converting a double that
// does not fit is undefined.
std::uint32_t pixel_count(double raw) {
  double rounded = std::round(raw);  // halves away from zero
  std::uint32_t count;
  if (!(rounded >= 0)) {
    count = 0;
  } else if (rounded >= 4294967295.0) {
    count = 4294967295u;
  } else {
    count = static_cast<std::uint32_t>(rounded);
  }
  // Clearing the lowest bit rounds odd counts down, so the largest result is 4294967294.
  count &= ~std::uint32_t{1};
  return std::max<std::uint32_t>(count, 2);
}

std::pair<std::uint32_t, std::uint32_t> pixel_size(double width_pt, double height_pt, double factor,
                                                   const ScaleMode& scale) {
  double s = usable_factor(factor);
  double raw_w = width_pt;
  double raw_h = height_pt;
  switch (scale.kind) {
    case ScaleMode::Kind::points: break;
    case ScaleMode::Kind::native:
      raw_w = width_pt * s;
      raw_h = height_pt * s;
      break;
    case ScaleMode::Kind::maxedge: {
      raw_w = width_pt * s;
      raw_h = height_pt * s;
      double longest = std::isnan(raw_h) ? raw_w : std::max(raw_w, raw_h);
      double limit = static_cast<double>(scale.px);
      // Only shrinks, with one ratio for both sides. With 1440x900 points at factor 2 and a limit
      // of 1920, 2880x1800 becomes 1920x1200; a picture already within the limit keeps its native
      // size.
      if (longest > limit) {
        raw_w *= limit / longest;
        raw_h *= limit / longest;
      }
      break;
    }
  }
  return {pixel_count(raw_w), pixel_count(raw_h)};
}

// The pointer refers into content, so content must outlive it and its display list must not change
// meanwhile. The first match wins.
CaptureResult<const ContentDisplay*> find_display(const ShareableContent& content, std::uint32_t id) {
  for (const auto& d : content.displays) {
    if (d.info.id == id) return &d;
  }
  return fail(CaptureError::display_not_found(id));
}

CaptureResult<const ContentWindow*> find_window(const ShareableContent& content, std::uint32_t id) {
  for (const auto& w : content.windows) {
    if (w.info.id == id) return &w;
  }
  return fail(CaptureError::window_not_found(id));
}

// Collects the top-level windows to leave out of a display capture. An included window id
// overrides the exclusion of its app, but not content protection.
ContentFilter display_filter(const ShareableContent& content, const ContentDisplay& display,
                             const std::vector<std::string>& exclude_bundle_ids,
                             const std::vector<std::uint32_t>& include_window_ids) {
  ContentFilter filter;
  filter.kind = ContentFilter::Kind::display;
  filter.id = display.info.id;
  auto excluded_app = [&](const ContentWindow& w) {
    // A window without a bundle id never matches the exclusion list.
    return w.info.bundle_id && std::find(exclude_bundle_ids.begin(), exclude_bundle_ids.end(), *w.info.bundle_id) !=
                                   exclude_bundle_ids.end();
  };
  auto included = [&](const ContentWindow& w) {
    return std::find(include_window_ids.begin(), include_window_ids.end(), w.info.id) != include_window_ids.end();
  };
  for (const auto& w : content.windows) {
    if (!w.content_protected && (!excluded_app(w) || included(w))) continue;
    // Several windows can share a top_level, so it is listed once. One window that is left out is
    // enough to list it, even if another with the same top_level is included.
    if (std::find(filter.excluded_top_levels.begin(), filter.excluded_top_levels.end(), w.top_level) ==
        filter.excluded_top_levels.end()) {
      filter.excluded_top_levels.push_back(w.top_level);
    }
  }
  return filter;
}

CaptureResult<CapturePlan> plan(const ShareableContent& content, const CaptureTarget& target, const ScaleMode& scale,
                                const std::vector<std::string>& exclude_bundle_ids,
                                const std::vector<std::uint32_t>& include_window_ids) {
  CapturePlan out;
  double width_pt = 0;
  double height_pt = 0;

  if (const auto* t = std::get_if<DisplayTarget>(&target)) {
    auto display = find_display(content, t->id);
    if (!display) return fail(display.error());
    const ContentDisplay& d = **display;
    out.filter = display_filter(content, d, exclude_bundle_ids, include_window_ids);
    width_pt = d.info.width;
    height_pt = d.info.height;
    out.scale = usable_factor(d.info.scale);
    out.source_pixels = d.pixels;
  } else if (const auto* t = std::get_if<WindowTarget>(&target)) {
    auto window = find_window(content, t->id);
    if (!window) return fail(window.error());
    const ContentWindow& w = **window;
    // The exclusion and inclusion lists are not applied to a window target; they matter for
    // displays and regions only.
    out.filter.kind = ContentFilter::Kind::window;
    out.filter.id = w.info.id;
    width_pt = w.info.frame.width;
    height_pt = w.info.frame.height;
    out.scale = usable_factor(w.scale);
    out.source_pixels = w.pixels;
  } else {
    const auto& area = std::get<RegionTarget>(target);
    const Region& r = area.region;
    // Checked before the display lookup; NaN fails both comparisons.
    if (!(r.width >= 2) || !(r.height >= 2)) {
      return fail(CaptureError::invalid_region(short_number(r.width) + "x" + short_number(r.height) + " is too small"));
    }
    auto display = find_display(content, area.display_id);
    if (!display) return fail(display.error());
    const ContentDisplay& d = **display;
    // Compared in the display's points, before any scaling. The far edges are inclusive, so a
    // region that covers the whole display passes, and a NaN position fails.
    bool inside = r.x >= 0 && r.y >= 0 && r.x + r.width <= static_cast<double>(d.info.width) &&
                  r.y + r.height <= static_cast<double>(d.info.height);
    if (!inside) return fail(CaptureError::invalid_region("region falls outside its display"));
    out.filter = display_filter(content, d, exclude_bundle_ids, include_window_ids);
    width_pt = r.width;
    height_pt = r.height;
    out.scale = usable_factor(d.info.scale);
    out.source_rect = r;
    out.source_pixels = area_pixels(d, r, out.scale);
  }

  // Uses the scale already made usable above. The frame size is even while source_pixels is not
  // forced to be, so at native scale the source can be a pixel larger, which fit_to cuts.
  auto [w, h] = pixel_size(width_pt, height_pt, out.scale, scale);
  out.width = w;
  out.height = h;
  return out;
}

}  // namespace klavora::capture
