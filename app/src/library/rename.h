#pragma once
// Giving a capture's file a name the user typed (or the title the service suggested), in the same
// folder, keeping the file's extension.
#include <filesystem>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::app::library {

// The name as the file system gets it: white space trimmed at both ends, then every "/", ":" and "\"
// and every control character (NUL included) removed, then leading dots removed (they would hide the
// file). Invalid UTF-8 bytes become U+FFFD.
std::string clean_typed_name(std::string_view typed);

struct RenamePlan {
  std::filesystem::path new_path;
  std::string new_file_name;
  bool unchanged = false;  // the new path is the current one: nothing to do
};

// Works out the new name for the file at `current_path`:
//  - the cleaned name, plus "." and the current extension unless the name already ends with it in any
//    letter case ("clip.MP4" stays for an .mp4 file; "clip.mov" becomes "clip.mov.mp4");
//  - cut to the 255-byte file-name limit on a character boundary, keeping the extension.
// Errors: "a name is needed" (nothing left), "capture has no folder".
Result<RenamePlan> plan_rename(const std::filesystem::path& current_path, std::string_view typed_name);

// Renames the file as planned, never over an existing file (also one that appears meanwhile): "a file
// with that name already exists"; other failures give the file system's error text. Nothing happens
// for an unchanged plan.
Result<void> apply_rename(const std::filesystem::path& current_path, const RenamePlan& plan);

// plan_rename then apply_rename.
Result<RenamePlan> rename_capture_file(const std::filesystem::path& current_path, std::string_view typed_name);

}  // namespace klavora::app::library
