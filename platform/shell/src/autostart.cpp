/*
 * Keeps start at login as a single desktop-entry file with no state in memory: the identifier
 * picks the file name, and the other calls write, delete or parse that file. Enabling, disabling
 * and querying all resolve the path through autostart_file first, so a bad identifier or a missing
 * home folder ends them before the disk is touched.
 */
#include "autostart.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "klavora/base/files.h"

namespace klavora::shell {
namespace {

// The string escapes every desktop-entry value goes through (applied after the Exec quoting).
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A relative or empty XDG_CONFIG_HOME counts as unset and HOME must be absolute too, so the result
// never depends on the working directory.
Result<std::filesystem::path> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config";
  return fail("no home folder");
}

// The identifier becomes a file name, so a slash is refused: it would put the entry in another
// folder.
bool valid_identifier(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

}  // namespace

std::string desktop_exec_for(const std::filesystem::path& executable) {
  // Inside double quotes, '"', '`', '$' and '\' are escaped with a backslash; '%' is doubled so it is
  // not read as a field code. The result then gets the string escapes of the file format.
  std::string quoted = "\"";
  // For /opt/a$b this loop gives "/opt/a\$b", and the string escapes then double the backslash:
  // "/opt/a\\$b". A backslash in the path ends up as four.
  for (char c : executable.native()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escape_string_value(quoted);
}

Result<std::filesystem::path> autostart_file(const std::string& identifier) {
  if (!valid_identifier(identifier)) return fail("invalid identifier: " + identifier);
  auto base = config_home();
  if (!base) return fail(base.error());
  return *base / "autostart" / (identifier + ".desktop");
}

Result<void> enable_autostart(const AutostartEntry& entry) {
  auto file = autostart_file(entry.identifier);
  if (!file) return fail(file.error());
  const std::string& exe = entry.executable.native();
  if (!entry.executable.is_absolute()) return fail("executable path must be absolute: " + exe);
  // A Linux path may hold any bytes but a desktop entry is UTF-8 text, so such a path cannot be
  // written down.
  if (!g_utf8_validate(exe.data(), static_cast<gssize>(exe.size()), nullptr))
    return fail("executable path is not valid UTF-8");
  std::string body = "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=" +
                     escape_string_value(entry.name) +
                     "\n"
                     "Exec=" +
                     desktop_exec_for(entry.executable) +
                     "\n"
                     "Terminal=false\n"
                     "X-GNOME-Autostart-enabled=true\n";
  std::error_code ec;
  // An existing folder is not an error here, and the error code keeps a failure from being thrown.
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return fail("cannot create " + file->parent_path().string() + ": " + ec.message());
  auto written = files::write_atomic(*file, body, 0644);
  if (!written) return fail("start at login not enabled: " + written.error());
  return ok();
}

Result<void> disable_autostart(const std::string& identifier) {
  auto file = autostart_file(identifier);
  if (!file) return fail(file.error());
  // ENOENT means the entry is already gone, which is the state asked for.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT)
    return fail("start at login not disabled: " + file->string() + ": " + std::strerror(errno));
  return ok();
}

bool autostart_enabled(const std::string& identifier) {
  auto file = autostart_file(identifier);
  if (!file) return false;
  GKeyFile* keys = g_key_file_new();
  bool enabled = false;
  // A missing or unparsable file skips this block and counts as not enabled.
  if (g_key_file_load_from_file(keys, file->c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    bool hidden = g_key_file_get_boolean(keys, "Desktop Entry", "Hidden", &error);
    // A missing Hidden key sets the error as well and means not hidden. The error must be cleared,
    // since GLib expects it null on the next call.
    if (error) {
      hidden = false;
      g_clear_error(&error);
    }
    bool gnome_on = true;
    // Without this key the entry is on; a value that is not a boolean also leaves it on.
    if (g_key_file_has_key(keys, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr)) {
      gnome_on = g_key_file_get_boolean(keys, "Desktop Entry", "X-GNOME-Autostart-enabled", &error);
      if (error) {
        gnome_on = true;
        g_clear_error(&error);
      }
    }
    // Either key alone can turn the entry off.
    enabled = !hidden && gnome_on;
  }
  g_key_file_free(keys);
  return enabled;
}

}  // namespace klavora::shell
