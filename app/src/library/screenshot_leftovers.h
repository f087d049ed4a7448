#pragma once
// What an interrupted screenshot leaves in a screenshots folder: the hidden file a picture is written to
// before it takes its name (".<name>.<id>.tmp", left behind when the program was killed mid-write), and
// the empty "Screenshot ….png" that versions which claimed the name first left in the same case. Both are
// removed at start; nothing else in the folder is ever touched.
#include <filesystem>
#include <string_view>
#include <vector>

namespace klavora::app::library {

// The hidden name a screenshot is written under before it takes `file_name`; `id` is its capture id.
std::filesystem::path screenshot_temp_name(std::string_view file_name, std::string_view id);

// True for a name of that form: "." + "Screenshot ….png" + "." + "i" and lower-case hex + ".tmp".
bool is_screenshot_temp_name(std::string_view name);

// Removes, directly inside `folder`, the regular files (never a link, a folder or anything else) last
// changed before `older_than` (files of a screenshot under way now stay) that are either a screenshot's
// hidden temporary file or an empty "Screenshot *.png" that no path of `listed` (the library's) names.
// Logs each file removed; answers the paths removed.
std::vector<std::filesystem::path> remove_screenshot_leftovers(const std::filesystem::path& folder,
                                                               const std::vector<std::filesystem::path>& listed,
                                                               std::filesystem::file_time_type older_than);

}  // namespace klavora::app::library
