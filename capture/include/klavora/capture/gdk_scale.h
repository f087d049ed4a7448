#pragma once

namespace klavora::capture {

// The desktop's point-to-pixel scale, as GTK applies it on X11: the whole number in GDK_SCALE when it is
// at least 1, else 1.
int gdk_scale();

}  // namespace klavora::capture
