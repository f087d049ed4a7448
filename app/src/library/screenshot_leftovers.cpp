/*
 * Recognises files of interrupted screenshots by name and deletes them from one folder. A name
 * match alone is not enough: the entry must also be a regular file last changed before the given
 * time, and one with a finished screenshot's name must be empty and not in the library. A file
 * that cannot be examined is skipped, and the scan goes on.
 */
#include "library/screenshot_leftovers.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "klavora/base/log.h"

namespace klavora::app::library {
namespace {

constexpr std::string_view kLog = "klavora_desktop_lib::library";
constexpr std::string_view kPrefix = "Screenshot ";
constexpr std::string_view kExtension = ".png";

bool is_screenshot_name(std::string_view name) {
  // The size test asks for at least one character between prefix and extension, so "Screenshot
  // .png" does not match.
  return name.size() > kPrefix.size() + kExtension.size() && name.starts_with(kPrefix) && name.ends_with(kExtension) &&
         name.find('/') == std::string_view::npos;
}

bool lower_hex(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// is_screenshot_temp_name takes this pattern apart again; change both together, or leftovers are
// no longer found.
std::filesystem::path screenshot_temp_name(std::string_view file_name, std::string_view id) {
  return "." + std::string(file_name) + "." + std::string(id) + ".tmp";
}

bool is_screenshot_temp_name(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kTail)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kTail.size());
  // "<name>.i<hex>": the id follows the last dot.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view id = name.substr(dot + 1);
  // For ".Screenshot 1.png.i1f.tmp" the id is "i1f" and the rest "Screenshot 1.png", so it
  // matches; an id of "i" alone or with upper-case hex does not.
  return id.size() > 1 && id[0] == 'i' && lower_hex(id.substr(1)) && is_screenshot_name(name.substr(0, dot));
}

std::vector<std::filesystem::path> remove_screenshot_leftovers(const std::filesystem::path& folder,
                                                               const std::vector<std::filesystem::path>& listed,
                                                               std::filesystem::file_time_type older_than) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return removed;  // no folder yet: nothing was ever written there
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const std::string name = path.filename().string();
    const bool temp = is_screenshot_temp_name(name);
    if (!temp && !is_screenshot_name(name)) continue;
    // The file itself, never what a link points to.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code time_ec;
    const auto changed = std::filesystem::last_write_time(path, time_ec);
    // A file whose time cannot be read, or equals `older_than`, stays.
    if (time_ec || changed >= older_than) continue;
    if (!temp) {
      // Hidden temporary files go whatever their size; under a finished name, any content means a
      // picture and is kept.
      if (st.st_size != 0) continue;
      const bool in_library = std::any_of(listed.begin(), listed.end(), [&](const std::filesystem::path& p) {
        // Compares the paths as text, with "." and ".." parts folded; links are not resolved.
        return p.lexically_normal() == path.lexically_normal();
      });
      if (in_library) continue;
    }
    std::error_code remove_ec;
    // False without an error means the file was already gone, which is neither logged nor
    // reported.
    if (std::filesystem::remove(path, remove_ec)) {
      log::info(kLog, temp ? "screenshot temporary file removed" : "empty screenshot file removed",
                {{"path", path.string()}});
      removed.push_back(path);
    } else if (remove_ec) {
      log::warn(kLog, "screenshot leftover could not be removed",
                {{"path", path.string()}, {"error", remove_ec.message()}});
    }
  }
  return removed;
}

}  // namespace klavora::app::library
