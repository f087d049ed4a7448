#pragma once
// Questions the library asks the file system about capture files.
#include <filesystem>
#include <string>

namespace klavora::app::library {

// True when the file system reports metadata for `path` (it exists and can be examined; links are
// followed).
bool has_metadata(const std::filesystem::path& path);

// The last component of `path` as UTF-8 text, invalid bytes replaced by U+FFFD: the name shown to the user.
std::string display_file_name(const std::filesystem::path& path);

// The longest file name (in bytes) the file systems we write to accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace klavora::app::library
