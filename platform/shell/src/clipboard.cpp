#include "clipboard.h"

#include <gtk/gtk.h>

namespace klavora::shell {
namespace {

Result<GtkClipboard*> clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("clipboard unavailable: no display");
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

}  // namespace

Result<void> clipboard_set_text(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return fail("clipboard text is not valid UTF-8");
  auto board = clipboard();
  if (!board) return fail(board.error());
  gtk_clipboard_set_text(*board, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(*board);
  return ok();
}

Result<void> clipboard_set_png(const std::string& png_bytes) {
  auto board = clipboard();
  if (!board) return fail(board.error());
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) {
    std::string text = std::string("image not decoded: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()), png_bytes.size(),
                                         &error);
  if (decoded) {
    decoded = gdk_pixbuf_loader_close(loader, &error);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = std::string("image not decoded: ") + (error ? error->message : "no image");
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail(text);
  }
  gtk_clipboard_set_image(*board, pixbuf);
  gtk_clipboard_store(*board);
  g_object_unref(loader);
  return ok();
}

}  // namespace klavora::shell
