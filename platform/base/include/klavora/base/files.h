#pragma once
// File writing that never leaves a half-written state file behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "klavora/base/result.h"

namespace klavora::files {

// Writes `bytes` to a new temporary file in the same folder, flushes it to disk, sets `mode`
// when given (also when the target already existed with another mode), then renames it over `path`.
// On any failure the target is untouched and the temporary file is removed.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<mode_t> mode = std::nullopt);

// Reads a whole file. Missing file: an error whose text starts with "not found".
Result<std::string> read_all(const std::filesystem::path& path);

// True when reading failed because the file does not exist.
bool is_not_found(const std::string& error);

// Creates `path` exclusively (O_EXCL) with the given content; fails when it exists.
Result<void> create_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace klavora::files
