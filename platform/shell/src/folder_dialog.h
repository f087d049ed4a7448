#pragma once
// The folder chooser: a modal GTK dialog that returns when the user answers. Main thread; the loop
// keeps running inside it.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "klavora/shell/shell.h"

namespace klavora::shell {

// Where the chooser goes: the window it belongs to, and the part of the screen it is kept inside (root
// coordinates; the work area of that window's monitor). Without a parent the chooser is centred by
// GTK and kept above every window.
struct FolderDialogPlace {
  GtkWindow* parent = nullptr;
  Rect area;
};

// Opens titled `request.title`, in `request.start` (its nearest existing parent while it does not
// exist; else GTK's default place). A chosen local folder gives its path; cancel, closing the dialog
// or a non-local choice gives nothing. A path typed into the location field is chosen with Enter, as
// the Select button would choose it.
std::optional<std::filesystem::path> choose_folder(const FolderRequest& request, const FolderDialogPlace& place = {});

}  // namespace klavora::shell
