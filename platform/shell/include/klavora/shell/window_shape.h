#pragma once
// The visible part of a window (X Shape bounding region): a window that only paints a card, a ring or
// a round bubble on a transparent page shows black around it where no compositing manager runs, so it
// says which part it paints and the shell cuts the window to that. Clicks outside the shape fall
// through to the window below.
#include <vector>

namespace klavora::shell {

// One piece of a shape, in points from the window's top-left corner.
struct ShapePiece {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;     // corner radius; half the shorter side or more gives a pill
  bool ellipse = false;  // the ellipse inscribed in the rectangle (radius unused)
  bool operator==(const ShapePiece&) const = default;
};

// The union of its pieces; no pieces: nothing of the window is shown.
struct WindowShape {
  std::vector<ShapePiece> pieces;
  // True: only cut the window where no compositing manager runs (with one, the page's own
  // transparency shows the desktop around the card and keeps its soft edges and shadows).
  bool only_without_compositor = false;
  // True: the shape is what the page paints (pixels at least half opaque), followed as the page
  // changes; `pieces` then only give the shape until the page has painted.
  bool follow_page = false;
  bool operator==(const WindowShape&) const = default;
};

// A band `thickness` points wide along the inside of a `width` x `height` window's edge.
inline WindowShape ring_shape(double width, double height, double thickness) {
  const double t = thickness;
  return WindowShape{{ShapePiece{0, 0, width, t}, ShapePiece{0, height - t, width, t},
                      ShapePiece{0, t, t, height - 2 * t}, ShapePiece{width - t, t, t, height - 2 * t}}};
}

// The ellipse filling a `width` x `height` window.
inline WindowShape ellipse_shape(double width, double height) {
  return WindowShape{{ShapePiece{0, 0, width, height, 0, true}}};
}

// A rectangle with rounded corners somewhere in the window.
inline WindowShape rounded_shape(double x, double y, double width, double height, double radius) {
  return WindowShape{{ShapePiece{x, y, width, height, radius, false}}};
}

}  // namespace klavora::shell
