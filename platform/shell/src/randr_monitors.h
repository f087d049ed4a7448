#pragma once
// The monitors the program places its windows on: RandR's list, the one the capture engine records
// from and the pointer track measures against. GDK's own list leaves out a monitor without an output
// of its own (one wide screen split in two with `xrandr --setmonitor`) and, when that one is the
// primary, names another primary; windows then opened on the wrong monitor.
#include <gdk/gdk.h>

#include <vector>

#include "klavora/shell/desktop_geometry.h"

namespace klavora::shell {

// Main thread. RandR's active monitors of nonzero size, in its order, in root coordinates (root pixels
// divided by the desktop scale): the one RandR flags primary is primary, and a lone monitor is. Where
// the X server lists no monitors (RandR older than 1.5) the whole screen is one primary monitor; a
// display that is not X11 has GDK's monitors.
//
// The work area: where a window manager announces one (_NET_WORKAREA of the current desktop), the
// primary monitor's part of it; every other monitor, and every monitor where none is announced, whole.
// (_NET_WORKAREA is one rectangle for the whole screen, which cannot describe panels on one monitor of
// an L-shaped layout; GDK keeps to the primary monitor for the same reason.)
std::vector<RootMonitor> read_monitors(GdkDisplay* display);

}  // namespace klavora::shell
