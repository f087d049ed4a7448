/*
 * Asks stat about a path, counting every failure as absent, and turns a file name into displayable
 * text.
 */
#include "library/fs_probe.h"

#include <sys/stat.h>

#include "core/utf8.h"

namespace klavora::app::library {

bool has_metadata(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string display_file_name(const std::filesystem::path& path) { return utf8::lossy(path.filename().native()); }

}  // namespace klavora::app::library
