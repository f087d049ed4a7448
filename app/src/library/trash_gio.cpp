/*
 * Hands a file to GIO's g_file_trash and turns a GError into the Result's error text.
 */
#include <gio/gio.h>

#include "library/trash.h"

namespace klavora::app::library {
namespace {

class GioTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return ok();
    // The message belongs to the GError, so it is copied before g_error_free releases it.
    std::string text = error && error->message ? error->message : "the file could not be moved to the Trash";
    if (error) g_error_free(error);
    return fail(std::move(text));
  }
};

}  // namespace

std::unique_ptr<Trash> make_gio_trash() { return std::make_unique<GioTrash>(); }

}  // namespace klavora::app::library
