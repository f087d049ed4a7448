/*
 * Puts text or a picture on the clipboard, then asks GTK to store it with a clipboard manager.
 * Text is copied by GTK at once, while a picture is only offered: give_picture answers each
 * request from an OfferedPicture, which lives until the clipboard lets go of it through
 * drop_picture.
 */
#include "clipboard.h"

#include <gtk/gtk.h>

namespace klavora::shell {
namespace {

Result<GtkClipboard*> clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("clipboard unavailable: no display");
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// What the clipboard owns while the picture is offered.
struct OfferedPicture {
  std::string png;
  PixbufPtr pixbuf;
};

void give_picture(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
  const auto* picture = static_cast<const OfferedPicture*>(owner);
  // gdk_atom_name returns a new string, so it is freed as soon as it has been compared.
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool png = target && g_strcmp0(target, "image/png") == 0;
  g_free(target);
  if (png) {
    // The 8 is the unit size in bits: the data is a plain byte sequence.
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(picture->png.data()),
                           static_cast<gint>(picture->png.size()));
  } else {
    gtk_selection_data_set_pixbuf(data, picture->pixbuf.get());
  }
}

void drop_picture(GtkClipboard*, gpointer owner) { delete static_cast<OfferedPicture*>(owner); }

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

Result<void> clipboard_set_png(std::string png_bytes, PixbufPtr pixbuf) {
  if (!pixbuf) return fail("image not decoded: no picture");
  auto board = clipboard();
  if (!board) return fail(board.error());

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);  // image/png among them
  gint count = 0;
  // The table has its own copies of the target names, so the list can be released before the table
  // is used.
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  auto* picture = new OfferedPicture{std::move(png_bytes), std::move(pixbuf)};
  const bool taken =
      gtk_clipboard_set_with_data(*board, targets, static_cast<guint>(count), give_picture, drop_picture, picture);
  gtk_target_table_free(targets, count);
  // GTK ignores both callbacks when it refuses the data, so drop_picture will not run and the
  // picture is freed here. After success the clipboard owns it.
  if (!taken) {
    delete picture;
    return fail("clipboard refused the picture");
  }
  // A clipboard manager keeps the PNG alone, not every format it could be converted to.
  static const GtkTargetEntry kStored[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  gtk_clipboard_set_can_store(*board, kStored, 1);
  gtk_clipboard_store(*board);
  return ok();
}

// Decoding comes first, so bytes that cannot be decoded leave the clipboard's present contents
// alone.
Result<void> clipboard_set_png(const std::string& png_bytes) {
  auto pixbuf = decode_png_pixbuf(png_bytes);
  if (!pixbuf) return fail(pixbuf.error());
  return clipboard_set_png(png_bytes, std::move(*pixbuf));
}

}  // namespace klavora::shell
