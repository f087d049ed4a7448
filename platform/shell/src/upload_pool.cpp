#include "upload_pool.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace klavora::shell {
namespace {

bool g_release_pending = false;

gboolean release_now(gpointer data) {
  g_release_pending = false;
  auto* gdk_display = static_cast<GdkDisplay*>(data);
  if (GDK_IS_X11_DISPLAY(gdk_display)) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    // Every request that read from a pool is done once the server has answered this: the pictures the
    // gone windows sent are then free in their pool.
    XSync(display, False);
    GdkScreen* screen = gdk_display_get_default_screen(gdk_display);
    Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
    Visual* visual = GDK_VISUAL_XVISUAL(gdk_screen_get_system_visual(screen));
    cairo_surface_t* root_surface = cairo_xlib_surface_create(display, root, visual, 1, 1);
    // A tiny upload surface: making it takes back the finished pictures, and finishing it (nothing
    // reads from it) drops every pool left empty.
    cairo_surface_t* probe = cairo_surface_create_similar_image(root_surface, CAIRO_FORMAT_ARGB32, 32, 1);
    cairo_surface_destroy(probe);
    cairo_surface_destroy(root_surface);
  }
  g_object_unref(gdk_display);
  return G_SOURCE_REMOVE;
}

}  // namespace

void release_idle_upload_pools(GdkDisplay* display) {
  if (g_release_pending || !display) return;
  g_release_pending = true;
  g_idle_add_full(G_PRIORITY_LOW, release_now, g_object_ref(display), nullptr);
}

}  // namespace klavora::shell
