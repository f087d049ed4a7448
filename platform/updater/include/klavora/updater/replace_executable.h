#pragma once
// Puts new program bytes in place of an executable file, all or nothing: the bytes go to a temporary
// file in the executable's own folder (so the rename stays on one file system), are flushed to disk
// with the executable's mode, and the temporary file is then renamed over the executable. A running
// process keeps its mapped (old) file; whoever starts the path next gets the new one. Any failure
// before the rename removes the temporary file and leaves the executable as it was.
#include <filesystem>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::updater {

Result<void> replace_executable(const std::filesystem::path& executable, std::string_view bytes);

}  // namespace klavora::updater
