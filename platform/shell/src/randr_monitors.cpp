/*
 * Turns the X server's monitor list into rectangles with a primary flag and a work area. On X11
 * read_monitors divides the RandR sizes by the desktop scale, falls back to the whole screen when
 * that yields nothing, and only then cuts the primary monitor's work area to what the window
 * manager announces. The primary flag must therefore be settled before the work area is applied.
 * Other displays go through gdk_monitors.
 */
#include "randr_monitors.h"

#include <algorithm>
#include <climits>
#include <optional>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace klavora::shell {
namespace {

// Divides as doubles, so an odd pixel count keeps its half: 1367 pixels at scale 2 become 683.5.
Rect scaled(double x, double y, double width, double height, int scale) {
  return Rect{x / scale, y / scale, width / scale, height / scale};
}

// Rectangles that only share an edge do not intersect: one ending at x 1920 and one starting there
// give none, not an empty rectangle.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

// The work area the window manager announces for the current desktop, in root coordinates; none when
// it announces none. (Without one GDK guesses the screen's size, which is wrong for a monitor away from
// the root's corner: the whole monitor is free then.)
std::optional<Rect> announced_work_area(GdkScreen* screen, Display* x, int scale) {
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WORKAREA"))) return std::nullopt;
  const unsigned long desktop = gdk_x11_screen_get_current_desktop(screen);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  GdkDisplay* display = gdk_screen_get_display(screen);
  // The trap keeps an X error from ending the program; the property call waits for its reply, so
  // an error has arrived by the time the trap is popped.
  gdk_x11_display_error_trap_push(display);
  const int status =
      XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA"), 0,
                         LONG_MAX / 4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<Rect> area;
  // The property holds x, y, width and height for each desktop in turn, so desktop 1 needs at
  // least 8 values and starts at the fifth. Xlib hands out format 32 data as an array of long,
  // whatever the size of a long.
  if (status == Success && data && type == XA_CARDINAL && format == 32 && count >= 4 * (desktop + 1)) {
    const long* v = reinterpret_cast<const long*>(data) + 4 * desktop;
    if (v[2] > 0 && v[3] > 0) area = scaled(double(v[0]), double(v[1]), double(v[2]), double(v[3]), scale);
  }
  // Data can be set even when the checks above refuse it, so it is freed outside them.
  if (data) XFree(data);
  return area;
}

// GDK's rectangles are already in scaled units, so nothing is divided here. Without a primary
// monitor no entry is flagged.
std::vector<RootMonitor> gdk_monitors(GdkDisplay* display) {
  std::vector<RootMonitor> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle bounds, work;
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    out.push_back(RootMonitor{Rect{double(bounds.x), double(bounds.y), double(bounds.width), double(bounds.height)},
                              Rect{double(work.x), double(work.y), double(work.width), double(work.height)},
                              monitor == primary});
  }
  return out;
}

}  // namespace

std::vector<RootMonitor> read_monitors(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return gdk_monitors(display);
  Display* x = gdk_x11_display_get_xdisplay(display);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));

  std::vector<RootMonitor> monitors;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5 on the server, so the version is asked for first.
  if (XRRQueryExtension(x, &event_base, &error_base) && XRRQueryVersion(x, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XRRMonitorInfo* listed = XRRGetMonitors(x, DefaultRootWindow(x), True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = listed[i];
        if (m.width <= 0 || m.height <= 0) continue;
        const Rect bounds = scaled(m.x, m.y, m.width, m.height, scale);
        monitors.push_back(RootMonitor{bounds, bounds, m.primary != 0});
      }
      XRRFreeMonitors(listed);
    }
  }
  if (monitors.empty()) {
    // No monitors listed: the whole screen is one, as the capture engine has it.
    const Rect whole = scaled(0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x)), scale);
    monitors.push_back(RootMonitor{whole, whole, true});
  }
  if (monitors.size() == 1) monitors.front().primary = true;

  // With several monitors and none flagged primary, all keep their whole bounds. A primary at x
  // 1920 of 1920 by 1080, with 0, 27, 3840, 1053 announced, gets 1920, 27, 1920, 1053; one the
  // announced area misses stays whole.
  if (const auto announced = announced_work_area(screen, x, scale)) {
    for (auto& m : monitors)
      if (m.primary) m.work_area = intersection(m.bounds, *announced).value_or(m.bounds);
  }
  return monitors;
}

}  // namespace klavora::shell
