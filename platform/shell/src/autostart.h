#pragma once
// Start at login through the freedesktop autostart folder:
// ${XDG_CONFIG_HOME:-~/.config}/autostart/<identifier>.desktop, whose Exec is the quoted executable path
// with no arguments. Any thread (plain file work).
#include <filesystem>
#include <string>

#include "klavora/base/result.h"

namespace klavora::shell {

struct AutostartEntry {
  std::string identifier;            // file name without ".desktop", e.g. "com.orvendel.klavora"
  std::string name;                  // shown by session managers, e.g. "Klavora"
  std::filesystem::path executable;  // absolute path of the program
};

// Where the entry of `identifier` lives.
Result<std::filesystem::path> autostart_file(const std::string& identifier);

// Writes the entry (atomically; the folder is created when missing).
Result<void> enable_autostart(const AutostartEntry& entry);
// Removes the entry; succeeds when there is none.
Result<void> disable_autostart(const std::string& identifier);
// True when the entry exists and is not hidden (Hidden=true turns an entry off).
bool autostart_enabled(const std::string& identifier);

// The Exec value for a program path with no arguments: the path in double quotes with the
// desktop-entry escapes applied ("\\\"", "\\$", "%%", ...).
std::string desktop_exec_for(const std::filesystem::path& executable);

}  // namespace klavora::shell
