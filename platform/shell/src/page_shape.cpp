#include "page_shape.h"

#include <webkit2/webkit2.h>

#include "fresh_pictures.h"
#include "window_region.h"

namespace klavora::shell {
namespace {

using RecordRef = std::shared_ptr<GtkShell::WindowRecord>;

// How often a window shaped to its page, and not shown from fresh pictures, looks at what the page paints.
constexpr unsigned kFollowPageMs = 400;

void on_page_picture(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RecordRef> ref(static_cast<RecordRef*>(data));
  GtkShell::WindowRecord& w = **ref;
  w.picture_pending = false;
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!picture) {
    g_clear_error(&error);  // the page is not there yet
    return;
  }
  if (!w.destroyed && w.follow_page) shape_to_picture(w.window, w.painted, picture);
  cairo_surface_destroy(picture);
}

}  // namespace

void follow_page(const RecordRef& record) {
  record->follow_page = true;
  if (record->fresh_shown) {
    // Its pictures follow every drawing of the page; one now for the shape it has yet to take.
    ask_for_fresh_picture(record);
    return;
  }
  if (record->following) return;
  record->following = true;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFollowPageMs,
      [](gpointer data) -> gboolean {
        const RecordRef& ref = *static_cast<RecordRef*>(data);
        // A hidden window is not watched; showing it starts again.
        if (ref->destroyed || !ref->follow_page || !ref->visible) {
          ref->following = false;
          return G_SOURCE_REMOVE;
        }
        if (!ref->picture_pending) {
          ref->picture_pending = true;
          webkit_web_view_get_snapshot(ref->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                       WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_page_picture,
                                       new RecordRef(ref));
        }
        return G_SOURCE_CONTINUE;
      },
      new RecordRef(record), [](gpointer data) { delete static_cast<RecordRef*>(data); });
}

}  // namespace klavora::shell
