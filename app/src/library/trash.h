#pragma once
// Moving capture files to the user's Trash (freedesktop Trash through GIO). A file is never deleted
// instead: when the Trash refuses it, the file stays and the caller gets the error text.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klavora/base/result.h"

namespace klavora::app::library {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file at `path` into the Trash, or answers the Trash facility's error text.
  virtual Result<void> move_to_trash(const std::filesystem::path& path) = 0;
};

// The real Trash: GIO g_file_trash (home Trash under $XDG_DATA_HOME/Trash with a .trashinfo entry,
// or the volume's own Trash).
std::unique_ptr<Trash> make_gio_trash();

enum class TrashOutcome { moved, already_gone, left_alone };

// The index names any path at all, so only what a capture can be goes to the Trash: a regular file, or a
// symbolic link itself (never what it points to). For anything else this says what it is ("a folder",
// "a FIFO", ...); none for a regular file, a link, or nothing at all.
std::optional<std::string> not_a_capture_file(const std::filesystem::path& path);

// Deleting a capture's file: moves it to the Trash when it exists; a file that is already gone is
// skipped without a word, and anything that is not a capture file (see above) is left alone. The error is
// the Trash's text; the file then stays where it is.
Result<TrashOutcome> trash_capture_file(Trash& trash, const std::filesystem::path& path);

}  // namespace klavora::app::library
