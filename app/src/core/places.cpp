/*
 * Works out the program's folders and its own path from environment variables, GLib and /proc. The
 * folder lookups accept only absolute paths and otherwise fall back to a folder under home, giving
 * nothing when no home is known. No folder is created here.
 */
#include "core/places.h"

#include <cstdlib>

#include <glib.h>

#include "klavora/config/app_context.h"

namespace klavora::app::places {
namespace {

std::optional<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (h && *h == '/') return std::filesystem::path(h);
  const char* g = g_get_home_dir();
  if (g && *g == '/') return std::filesystem::path(g);
  return std::nullopt;
}

// A relative or empty variable counts as unset: with HOME=/home/u, the data base is then
// /home/u/.local/share.
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback;
}

std::optional<std::filesystem::path> special(GUserDirectory which, const char* fallback) {
  // Read the user-dirs file afresh: HOME may differ from what GLib cached (tests use a temporary HOME).
  g_reload_user_special_dirs_cache();
  const char* d = g_get_user_special_dir(which);
  auto h = home();
  // An entry equal to home itself is passed over, so videos go to /home/u/Videos and not loose
  // into /home/u.
  if (d && *d == '/' && !(h && std::filesystem::path(d) == *h)) return std::filesystem::path(d);
  if (!h) return std::nullopt;
  return *h / fallback;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / config::kIdentifier;
}

std::optional<std::filesystem::path> log_dir() {
  auto base = xdg("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / config::kIdentifier;
}

std::optional<std::filesystem::path> user_videos_dir() { return special(G_USER_DIRECTORY_VIDEOS, "Videos"); }
std::optional<std::filesystem::path> user_pictures_dir() { return special(G_USER_DIRECTORY_PICTURES, "Pictures"); }

std::filesystem::path executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link can't be read, the answer is a bare name, which is not an absolute path.
  return ec ? std::filesystem::path("klavora") : p;
}

}  // namespace klavora::app::places
