/*
 * Works out the folder for new captures and claims a file name in it. The folder is the chosen
 * one, else the desktop's special folder, else one under the home directory. Both claiming
 * functions walk the same numbered series and let the file system decide whether a name is free,
 * one by creating an empty file, the other by renaming a finished one. They move to the next
 * number only when the name is taken.
 */
#include "library/capture_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <glib.h>

#include "core/utf8.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/no_replace.h"
#include "klavora/base/text.h"
#include "library/fs_probe.h"

namespace klavora::app::library {
namespace {

constexpr std::string_view kLog = "klavora_desktop_lib::library";

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, as it would make the fallback folder a relative path.
  if (home && *home) return home;
  return g_get_home_dir();
}

std::optional<std::filesystem::path> special_dir(GUserDirectory which) {
  // GLib owns this string, so it is copied into the path and not freed here.
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace

std::filesystem::path default_capture_dir(std::optional<std::filesystem::path> special,
                                          const std::filesystem::path& home, std::string_view fallback_leaf) {
  const std::filesystem::path fallback = home / std::string(fallback_leaf) / "Klavora";
  if (!special || special->empty()) return fallback;
  // The same rule as for a chosen folder: every capture's path goes into captures.json and into the
  // views' JSON, which hold only valid UTF-8.
  if (!json::is_valid_utf8(special->native())) {
    log::warn(kLog, "default capture folder cannot be used",
              {{"folder", utf8::lossy(special->native())},
               {"reason", "name is not valid UTF-8"},
               {"using", fallback.string()}});
    return fallback;
  }
  return *special / "Klavora";
}

std::filesystem::path default_movies_dir() {
  return default_capture_dir(special_dir(G_USER_DIRECTORY_VIDEOS), home_dir(), "Videos");
}

std::filesystem::path default_pictures_dir() {
  return default_capture_dir(special_dir(G_USER_DIRECTORY_PICTURES), home_dir(), "Pictures");
}

std::filesystem::path capture_dir(const std::optional<std::filesystem::path>& setting,
                                  const std::filesystem::path& default_dir) {
  // Only an absent setting selects the default; an empty path that is set is returned as it
  // stands.
  return setting ? *setting : default_dir;
}

namespace {

// Bounds both search loops, so a folder full of taken names ends in an error.
constexpr int kMaxNameAttempts = 10000;

// The n-th name of a capture's series: `file_name` itself, then "<stem> (n).<ext>", the stem cut on a
// character boundary when the suffix would pass the file-name limit.
std::string numbered_name(std::string_view file_name, int n) {
  if (n == 1) return std::string(file_name);
  const std::filesystem::path name_path{std::string(file_name)};
  // Only the last extension is split off, so the second name for "a.tar.gz" is "a.tar (2).gz".
  const std::string stem = name_path.stem().native();
  const std::string ext = name_path.extension().native();  // with its dot, or empty
  const std::string suffix = " (" + std::to_string(n) + ")" + ext;
  std::string_view kept = stem;
  // The suffix " (2).mp4" takes 8 bytes, so the stem may keep the limit less 8. The second test
  // stops the unsigned subtraction from wrapping when the extension alone is too long; such a name
  // stays uncut.
  if (kept.size() + suffix.size() > kMaxFileNameBytes && suffix.size() < kMaxFileNameBytes)
    kept = text::cut_utf8(kept, kMaxFileNameBytes - suffix.size());
  return std::string(kept) + suffix;
}

}  // namespace

Result<std::filesystem::path> reserve_capture_path(const std::filesystem::path& folder, std::string_view file_name) {
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::filesystem::path candidate = folder / numbered_name(file_name, n);
    // O_EXCL makes the test and the creation one step, so two captures running at once cannot both
    // get this name.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays behind to hold the name, so a caller that gives up has to delete it.
      return candidate;
    }
    // Other errors, such as a missing folder, end the search at once, since another number would
    // not help.
    if (errno != EEXIST) return fail(std::string(std::strerror(errno)) + ": cannot create " + candidate.string());
  }
  return fail("no free file name for " + std::string(file_name) + " in " + folder.string());
}

Result<std::filesystem::path> place_capture_file(const std::filesystem::path& written,
                                                 const std::filesystem::path& folder, std::string_view file_name) {
  // Counting starts at 1 on each call, so a number freed by a deleted capture is used again.
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::filesystem::path candidate = folder / numbered_name(file_name, n);
    auto moved = files::rename_no_replace(written, candidate);
    if (moved) {
      // The file already has its final name here, so success is returned whatever comes of the
      // sync.
      files::sync_dir(folder);
      return candidate;
    }
    if (moved.error().kind != files::RenameFailure::target_exists)
      return fail(moved.error().text + ": cannot create " + candidate.string());
  }
  return fail("no free file name for " + std::string(file_name) + " in " + folder.string());
}

}  // namespace klavora::app::library
