#include "folder_dialog.h"

#include <gtk/gtk.h>

namespace klavora::shell {

std::optional<std::filesystem::path> choose_folder(const std::optional<std::filesystem::path>& start) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (start && !start->empty()) gtk_file_chooser_set_current_folder(chooser, start->c_str());
  // The program has no main window to sit on, so keep the chooser in front.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(chooser)) {
      if (char* path = g_file_get_path(file)) {
        chosen = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace klavora::shell
