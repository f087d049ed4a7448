#include "show_when_painted.h"

#include <algorithm>
#include <memory>

#include <webkit2/webkit2.h>

#include "fresh_pictures.h"
#include "klavora/base/log.h"
#include "window_region.h"

namespace klavora::shell {
namespace {

using RecordRef = std::shared_ptr<GtkShell::WindowRecord>;

constexpr const char* kTarget = "klavora_shell";
// How often a waiting window's page is looked at.
constexpr unsigned kLookMs = 40;
// How long a page that has loaded may paint nothing before its window is shown all the same, and how long
// a showing waits at most, whatever the page (one that never loads).
constexpr gint64 kPaintWaitUs = 3'000'000;
constexpr gint64 kShowWaitUs = 15'000'000;

bool paints_something(cairo_surface_t* picture) {
  cairo_region_t* painted = painted_region(picture);
  const bool any = !cairo_region_is_empty(painted);
  cairo_region_destroy(painted);
  return any;
}

// Maps the window, cut to `picture` when it is shaped to its page and showing it first when its page
// is shown from fresh pictures (none: as it comes).
void show_now(GtkShell::WindowRecord& w, cairo_surface_t* picture) {
  w.show_pending = false;
  if (picture) {
    if (w.follow_page) shape_to_picture(w.window, w.painted, picture);
    if (w.fresh_shown) {
      if (w.fresh) cairo_surface_destroy(w.fresh);
      w.fresh = cairo_surface_reference(picture);
      w.fresh_redraw = false;
    }
  }
  gtk_widget_show(w.window);
  if (w.options.focused && w.options.accept_focus) gtk_window_present(GTK_WINDOW(w.window));
}

// Cuts the window to its own shape, which it waited for with nothing shown, over `picture` (none: as it
// comes): what WebKit has not drawn yet shows the picture.
void release_shape(GtkShell::WindowRecord& w, cairo_surface_t* picture) {
  w.shape_held = false;
  if (picture) {
    if (w.backdrop) cairo_surface_destroy(w.backdrop);
    w.backdrop = cairo_surface_reference(picture);
    gtk_widget_queue_draw(w.window);
  }
  apply_shape(w.window, w.held_shape ? &*w.held_shape : nullptr);
  w.held_shape.reset();
}

bool waiting(const GtkShell::WindowRecord& w) { return w.show_pending || w.shape_held; }

// The page has painted (or is given up on: no picture).
void reveal(GtkShell::WindowRecord& w, cairo_surface_t* picture) {
  if (w.shape_held) release_shape(w, picture);
  if (w.show_pending) show_now(w, picture);
}

void on_picture(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RecordRef> ref(static_cast<RecordRef*>(data));
  GtkShell::WindowRecord& w = **ref;
  w.paint_picture_pending = false;
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!picture) {
    g_clear_error(&error);  // the page is not there yet: the next look asks again
    return;
  }
  mark_picture_scale(picture, GTK_WIDGET(source));
  if (!w.destroyed && waiting(w) && paints_something(picture)) reveal(w, picture);
  cairo_surface_destroy(picture);
}

gboolean look(gpointer data) {
  const RecordRef& ref = *static_cast<RecordRef*>(data);
  GtkShell::WindowRecord& w = *ref;
  if (w.destroyed || !waiting(w)) {
    w.paint_watched = false;
    return G_SOURCE_REMOVE;
  }
  const gint64 now = g_get_monotonic_time();
  if ((w.loaded_at != 0 && now - std::max(w.loaded_at, w.show_asked_at) > kPaintWaitUs) ||
      now - w.show_asked_at > kShowWaitUs) {
    log::info(kTarget, "window shown before its page painted", {{"label", w.options.label}});
    reveal(w, nullptr);
    w.paint_watched = false;
    return G_SOURCE_REMOVE;
  }
  if (!w.paint_picture_pending) {
    w.paint_picture_pending = true;
    webkit_web_view_get_snapshot(w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, on_picture, new RecordRef(ref));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

namespace {

void watch_page(const RecordRef& record) {
  record->show_asked_at = g_get_monotonic_time();
  if (record->paint_watched) return;
  record->paint_watched = true;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kLookMs, look, new RecordRef(record),
                     [](gpointer data) { delete static_cast<RecordRef*>(data); });
}

}  // namespace

void show_when_painted(const RecordRef& record) {
  record->show_pending = true;
  watch_page(record);
}

void shape_when_painted(const RecordRef& record) {
  record->shape_held = true;
  watch_page(record);
}

}  // namespace klavora::shell
