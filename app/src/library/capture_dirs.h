#pragma once
// The folders new captures go to, and claiming a free file name in them.
#include <filesystem>
#include <optional>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::app::library {

// <special folder or $HOME/<fallback_leaf>>/Klavora. `special_dir` is what the desktop reports for the
// user's Videos or Pictures folder (none or empty when it has none). A special folder whose name is not
// valid UTF-8 is not used (as a chosen folder would not be): $HOME/<fallback_leaf>/Klavora instead, with
// the warning "default capture folder cannot be used" (`folder`, `reason`, `using`).
std::filesystem::path default_capture_dir(std::optional<std::filesystem::path> special_dir,
                                          const std::filesystem::path& home, std::string_view fallback_leaf);

// The user's Videos folder (XDG user dirs through GLib, else $HOME/Videos) + "/Klavora".
std::filesystem::path default_movies_dir();
// The user's Pictures folder (XDG user dirs through GLib, else $HOME/Pictures) + "/Klavora".
std::filesystem::path default_pictures_dir();

// The folder chosen in the settings when there is one (unchanged, existing or not), else the default.
std::filesystem::path capture_dir(const std::optional<std::filesystem::path>& setting,
                                  const std::filesystem::path& default_dir);

// Claims a free name for a new capture in `folder` (which must exist) by creating an empty file with
// O_EXCL: `file_name` itself, else "<stem> (2).<ext>", "<stem> (3).<ext>", ... The stem is cut on a
// character boundary when a suffix would pass the file-name limit. Another capture is never overwritten:
// the caller writes its data into the returned file.
Result<std::filesystem::path> reserve_capture_path(const std::filesystem::path& folder, std::string_view file_name);

// Gives `written`, a finished capture file under a hidden name in `folder`, the first free name of the
// same series (`file_name`, "<stem> (2).<ext>", ...). The name is taken by the rename itself, so no file
// is ever replaced and no empty placeholder ever shows under a capture's name. On failure `written`
// stays where it is.
Result<std::filesystem::path> place_capture_file(const std::filesystem::path& written,
                                                 const std::filesystem::path& folder, std::string_view file_name);

}  // namespace klavora::app::library
