#pragma once
// Giving a file a new name without ever replacing a file that exists under that name, and moving a file that
// cannot be read out of the way of a save.
#include <filesystem>
#include <string>

#include "klavora/base/result.h"

namespace klavora::files {

enum class RenameFailure { none, target_exists, other };

struct RenameError {
  RenameFailure kind = RenameFailure::none;
  std::string text;  // the file system's error text
};

// Renames `from` to `to` only when nothing exists at `to` (renameat2 with RENAME_NOREPLACE; on file
// systems without it, a hard link followed by removing the old name). A name that is taken at that
// moment fails with RenameFailure::target_exists; nothing is ever replaced.
Result<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file that cannot be read (damaged, or written by a newer version) to a free name beside it,
// `<name>.unreadable-<Unix ms>` (then `-2`, `-3`, ...), so that a save never writes over what it held.
// Answers the new path; on failure the file stays where it was.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path);

}  // namespace klavora::files
