#pragma once
// Giving a file a new name without ever replacing a file that exists under that name.
#include <filesystem>
#include <string>

#include "klavora/base/result.h"

namespace klavora::app::library {

enum class RenameFailure { none, target_exists, other };

struct RenameError {
  RenameFailure kind = RenameFailure::none;
  std::string text;  // the file system's error text
};

// Renames `from` to `to` only when nothing exists at `to` (renameat2 with RENAME_NOREPLACE; on file
// systems without it, a hard link followed by removing the old name). A name that is taken at that
// moment fails with RenameFailure::target_exists; nothing is ever replaced.
Result<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace klavora::app::library
