#pragma once
// File writing that never leaves a half-written state file behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "klavora/base/result.h"

namespace klavora::files {

// Writes `bytes` to a new temporary file in the same folder, flushes it to disk, then renames it over
// `path`. The file gets exactly `mode` when given (also when the target already existed with another
// mode), else 0644 less the process's umask. The umask is never changed: other threads may be creating
// files at the same moment. On any failure the target is untouched and the temporary file is removed.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<mode_t> mode = std::nullopt);

// Writes `bytes` to a new hidden temporary file in `dir` (named after `name`), flushes it to disk and
// closes it; answers its path. The caller renames it into place or removes it. Mode as write_atomic.
// On failure nothing is left behind.
Result<std::filesystem::path> write_temp(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

// Flushes a folder's entries (a rename into it) to disk; best effort.
void sync_dir(const std::filesystem::path& dir);

// Makes `dir` a folder only its owner can use (0700): creates it (missing parents the usual way) or
// narrows an existing one. A symbolic link or a non-folder at `dir` is refused.
Result<void> make_private_dir(const std::filesystem::path& dir);

// Takes away from an existing file (not a symbolic link) every permission `mode` does not give; a
// missing file is fine.
Result<void> narrow_mode(const std::filesystem::path& path, mode_t mode);

// Reads a whole file. Missing file: an error whose text starts with "not found".
Result<std::string> read_all(const std::filesystem::path& path);

// True when reading failed because the file does not exist.
bool is_not_found(const std::string& error);

// Creates `path` exclusively (O_EXCL) with the given content; fails when it exists.
Result<void> create_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace klavora::files
