#include "folder_dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace klavora::shell {
namespace {

// The nearest existing folder at or above `path` (a folder chosen in the settings may be gone, and
// the default one is made only by the first capture).
std::optional<std::filesystem::path> existing_folder(std::filesystem::path path) {
  std::error_code ec;
  path = path.lexically_normal();
  while (!path.empty()) {
    if (std::filesystem::is_directory(path, ec)) return path;
    std::filesystem::path parent = path.parent_path();
    if (parent == path) break;
    path = std::move(parent);
  }
  return std::nullopt;
}

struct Chooser {
  GtkWidget* dialog = nullptr;
  std::optional<std::filesystem::path> typed;  // the folder Enter in the location field chose
  bool typed_answered = false;                 // and the dialog answered with it
};

// The folder a text of the location field names: "~" is the home folder, a relative path lies in the
// folder shown. None when it names no existing folder.
std::optional<std::filesystem::path> typed_folder(GtkFileChooser* chooser, const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::filesystem::path path;
  if (text == "~" || text.rfind("~/", 0) == 0) {
    path = std::filesystem::path(g_get_home_dir()) / text.substr(std::min<size_t>(2, text.size()));
  } else if (text.front() == '/') {
    path = text;
  } else {
    char* shown = gtk_file_chooser_get_current_folder(chooser);
    if (!shown) return std::nullopt;
    path = std::filesystem::path(shown) / text;
    g_free(shown);
  }
  path = path.lexically_normal();
  if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();  // "/a/b/" -> "/a/b"
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
  return path;
}

// Enter in the location field chooses the folder typed there. GTK's own answer to it takes the
// completion it offers (a "/" after a folder's name, a list of what is in it) and leaves the dialog
// open, so a typed path needed a second Enter. A completion GTK laid after the typed text (selected,
// up to its end) is not part of what was typed; a text that names no folder gets GTK's own answer.
gboolean on_location_key(GtkWidget* entry, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  auto* chooser = static_cast<Chooser*>(data);
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  int start = 0, end = 0;
  if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) && end == g_utf8_strlen(text.c_str(), -1)) {
    gchar* typed = g_utf8_substring(text.c_str(), 0, start);
    text = typed;
    g_free(typed);
  }
  auto folder = typed_folder(GTK_FILE_CHOOSER(chooser->dialog), text);
  if (!folder) return FALSE;
  chooser->typed = std::move(folder);
  // The file chooser may still refuse the answer (it checks what it shows); then nothing was chosen.
  gtk_dialog_response(GTK_DIALOG(chooser->dialog), GTK_RESPONSE_ACCEPT);
  if (!chooser->typed_answered) chooser->typed.reset();
  return TRUE;
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* chooser = static_cast<Chooser*>(data);
  if (response == GTK_RESPONSE_ACCEPT && chooser->typed) chooser->typed_answered = true;
}

// The location field is made when the user starts typing a path; it gets our Enter as it takes the
// focus. (Its type is GTK's own; the search field, also an entry, is left alone.)
void on_set_focus(GtkWindow*, GtkWidget* widget, gpointer data) {
  if (!widget || !GTK_IS_ENTRY(widget) || std::strcmp(G_OBJECT_TYPE_NAME(widget), "GtkFileChooserEntry") != 0) return;
  if (g_object_get_data(G_OBJECT(widget), "klavora-enter-chooses")) return;
  g_object_set_data(G_OBJECT(widget), "klavora-enter-chooses", GINT_TO_POINTER(1));
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_location_key), data);
}

// Centred on its window, inside `area` (GTK would keep it on the monitor it knows the window to be
// on, and GTK leaves out monitors without an output of their own).
void place_on(GtkWindow* dialog, const FolderDialogPlace& place) {
  int px = 0, py = 0, pw = 0, ph = 0, width = 0, height = 0;
  gtk_window_get_position(place.parent, &px, &py);
  gtk_window_get_size(place.parent, &pw, &ph);
  gtk_window_get_size(dialog, &width, &height);
  double x = px + (pw - width) / 2.0, y = py + (ph - height) / 2.0;
  const Rect& a = place.area;
  if (a.width > 0 && a.height > 0) {
    const int fit_width = std::min(width, int(a.width)), fit_height = std::min(height, int(a.height));
    if (fit_width != width || fit_height != height) gtk_window_resize(dialog, fit_width, fit_height);
    x = std::clamp(px + (pw - fit_width) / 2.0, a.x, a.x + a.width - fit_width);
    y = std::clamp(py + (ph - fit_height) / 2.0, a.y, a.y + a.height - fit_height);
  }
  gtk_window_move(dialog, int(x), int(y));
}

}  // namespace

std::optional<std::filesystem::path> choose_folder(const FolderRequest& request, const FolderDialogPlace& place) {
  const char* title = request.title.empty() ? "Choose a Folder" : request.title.c_str();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, place.parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  g_object_ref(dialog);  // read after the run even when its window went with it
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  gtk_file_chooser_set_create_folders(file_chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (request.start && !request.start->empty())
    if (auto folder = existing_folder(*request.start))
      gtk_file_chooser_set_current_folder(file_chooser, folder->c_str());
  if (place.parent) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    place_on(GTK_WINDOW(dialog), place);
  } else {
    // No window to sit on: keep the chooser in front.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  }
  Chooser chooser{dialog, std::nullopt, false};
  g_signal_connect(dialog, "set-focus", G_CALLBACK(on_set_focus), &chooser);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &chooser);

  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (chooser.typed_answered) {
      chosen = chooser.typed;
    } else if (GFile* file = gtk_file_chooser_get_file(file_chooser)) {
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  // (A dialog that went with its window has no handlers left.)
  g_signal_handlers_disconnect_by_data(dialog, &chooser);
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return chosen;
}

}  // namespace klavora::shell
