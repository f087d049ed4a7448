#pragma once
// prompter.json beside settings.json: read leniently (silently the default document when it is
// missing or unusable) and written compact and atomically. A file that holds something but is not a
// document is moved aside before anything writes over it, so a script it may hold is never lost.
#include <filesystem>

#include "prompter/prompter_doc.h"

namespace klavora::app::prompter {

// The file's path: the settings file's path with its name replaced by "prompter.json".
std::filesystem::path file_path(const std::filesystem::path& settings_path);

// The stored document within the bounds, or the default one; never fails and logs nothing.
PrompterDoc read_file(const std::filesystem::path& path);

// Writes the document over the file (temporary file, flush, rename: on a failure the old file stays
// as it was). A file in the way that is not a document is first renamed to
// "prompter.json.unreadable-<ms>"; when that fails nothing is written. Failures are logged.
void write_file(const std::filesystem::path& path, const PrompterDoc& doc);

}  // namespace klavora::app::prompter
