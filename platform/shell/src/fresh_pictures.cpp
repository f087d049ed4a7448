#include "fresh_pictures.h"

#include <cstring>
#include <memory>
#include <utility>

#include <webkit2/webkit2.h>

#include "window_region.h"

namespace klavora::shell {
namespace {

using RecordRef = std::shared_ptr<GtkShell::WindowRecord>;

// A see-through page drawn without GL compositing cannot be shown from WebKit's own drawing. WebKit
// keeps a picture of the page in this process and blends each part the web process repaints over the
// old pixels instead of putting it in their place (WebKitGTK 2.50's CPU backing store: its
// shared-bitmap paint drops the copy operator it is given). Opaque pages are unharmed; on a
// see-through one whatever became more see-through keeps the old pixels (the inside of a growing
// selection, the size labels and rectangles it passed, a ring fading out, the digit before), and a
// translucent veil laid again and again over itself darkens towards black. Clearing the window before
// WebKit paints changes nothing: the stale pixels are in WebKit's picture. So such a page is shown
// from pictures of it that the web process renders afresh on a clear ground (the pictures the page's
// shape is taken from): whenever WebKit draws the page a fresh picture is asked for, and until it
// comes the last one is laid over WebKit's drawing in its place. A picture that differs from the one
// before is followed by another (the page is still changing, and a change may have come with the
// redraw the picture itself asked for); an unchanged one ends the round. Hidden windows keep none. A
// window shaped to its page takes its shape from the same pictures.

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  if (cairo_surface_get_type(a) != CAIRO_SURFACE_TYPE_IMAGE || cairo_surface_get_type(b) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int height = cairo_image_surface_get_height(a);
  const int stride = cairo_image_surface_get_stride(a);
  if (cairo_image_surface_get_format(a) != cairo_image_surface_get_format(b) ||
      cairo_image_surface_get_width(a) != cairo_image_surface_get_width(b) ||
      height != cairo_image_surface_get_height(b) || stride != cairo_image_surface_get_stride(b))
    return false;
  return std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                     static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) == 0;
}

// A window shaped to its page follows each new picture without showing pixels that are not drawn yet:
// what the picture leaves out of the cut goes at once (the window still shows the picture before, which
// may paint there), what it adds comes once the picture has been drawn (before that the window holds
// the picture before there, see-through, which shows black where no compositing manager runs). Without
// that a ring flaring out over the screen was drawn black at each new place for a frame.
void reshape_for(GtkShell::WindowRecord& w, cairo_surface_t* picture) {
  cairo_region_t* now = painted_region(picture);
  if (w.shape_due) cairo_region_destroy(w.shape_due);
  w.shape_due = nullptr;
  if (w.painted && cairo_region_equal(w.painted, now)) {
    cairo_region_destroy(now);
    return;
  }
  cairo_region_t* kept = w.painted ? cairo_region_copy(w.painted) : cairo_region_create();
  cairo_region_intersect(kept, now);
  if (!w.painted || !cairo_region_equal(kept, w.painted)) apply_shape(w.window, kept);
  if (w.painted) cairo_region_destroy(w.painted);
  w.painted = kept;
  if (cairo_region_equal(kept, now)) cairo_region_destroy(now);
  else w.shape_due = now;
}

// After the picture's drawing has gone to the window: the cut it adds.
gboolean apply_due_shape(gpointer data) {
  const RecordRef& ref = *static_cast<RecordRef*>(data);
  GtkShell::WindowRecord& w = *ref;
  if (!w.destroyed && w.shape_due && w.follow_page) {
    apply_shape(w.window, w.shape_due);
    if (w.painted) cairo_region_destroy(w.painted);
    w.painted = w.shape_due;
    w.shape_due = nullptr;
  }
  return G_SOURCE_REMOVE;
}

void on_fresh_picture(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RecordRef> ref(static_cast<RecordRef*>(data));
  GtkShell::WindowRecord& w = **ref;
  w.fresh_pending = false;
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!picture) g_clear_error(&error);  // the page is not there yet: its next drawing asks again
  else mark_picture_scale(picture, GTK_WIDGET(source));
  bool again = std::exchange(w.fresh_again, false);
  if (picture && (w.destroyed || !w.visible)) {
    cairo_surface_destroy(picture);
    again = false;
  } else if (picture && w.fresh && same_pixels(w.fresh, picture)) {
    // A shape replaced since the last picture is taken again from this one.
    if (w.follow_page && !w.painted) shape_to_picture(w.window, w.painted, picture);
    cairo_surface_destroy(picture);
    // Nothing changed since the last picture: a redraw still to come may carry a change of WebKit's.
    w.fresh_redraw = false;
  } else if (picture) {
    if (w.follow_page) reshape_for(w, picture);
    if (w.fresh) cairo_surface_destroy(w.fresh);
    w.fresh = picture;
    w.fresh_redraw = true;
    gtk_widget_queue_draw(GTK_WIDGET(w.view));
    again = true;
  }
  if (again) ask_for_fresh_picture(*ref);
}

}  // namespace

void ask_for_fresh_picture(const RecordRef& record) {
  if (record->destroyed || !record->visible) return;
  if (record->fresh_pending) {
    record->fresh_again = true;
    return;
  }
  record->fresh_pending = true;
  webkit_web_view_get_snapshot(record->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_fresh_picture,
                               new RecordRef(record));
}

namespace {

// After WebKit has drawn the page: the fresh picture in its place, and a new one asked for unless this
// drawing was for the last picture.
gboolean on_page_drawn(GtkWidget*, cairo_t* cr, gpointer data) {
  const RecordRef& record = *static_cast<RecordRef*>(data);
  if (!std::exchange(record->fresh_redraw, false)) ask_for_fresh_picture(record);
  if (!record->fresh) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, record->fresh, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // Run once this frame's drawing has been sent to the X server (the paint ends before idle sources run).
  if (record->shape_due)
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, apply_due_shape, new RecordRef(record),
                    [](gpointer data) { delete static_cast<RecordRef*>(data); });
  return FALSE;
}

}  // namespace

void show_fresh_pictures(const RecordRef& record) {
  record->fresh_shown = true;
  g_signal_connect_data(
      record->view, "draw", G_CALLBACK(on_page_drawn), new RecordRef(record),
      [](gpointer d, GClosure*) { delete static_cast<RecordRef*>(d); }, G_CONNECT_AFTER);
}

void drop_fresh_picture(GtkShell::WindowRecord& w) {
  if (w.fresh) {
    cairo_surface_destroy(w.fresh);
    w.fresh = nullptr;
  }
  w.fresh_redraw = false;
  if (w.shape_due) {
    cairo_region_destroy(w.shape_due);
    w.shape_due = nullptr;
  }
}

void mark_picture_scale(cairo_surface_t* picture, GtkWidget* view) {
  if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE) return;
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(picture, &sx, &sy);
  const int scale = gtk_widget_get_scale_factor(view);
  if (sx == 1 && sy == 1 && scale > 1 &&
      cairo_image_surface_get_width(picture) == gtk_widget_get_allocated_width(view) * scale)
    cairo_surface_set_device_scale(picture, scale, scale);
}

}  // namespace klavora::shell
