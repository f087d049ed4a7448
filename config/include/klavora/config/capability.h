#pragma once
// Which windows may call which of the shell's built-in commands. The program's own commands are open
// to every window of our own pages; built-in ones only to the ten labelled windows (not "frame").
#include <span>
#include <string_view>

namespace klavora::config {

// The ten windows of the one capability; matched as whole labels.
std::span<const std::string_view> capability_windows();
// The granted built-in commands ("plugin:<group>|<command>"), 105 in all.
std::span<const std::string_view> granted_builtin_commands();

// A built-in command call is allowed when the page is one of ours, the window's label is one of the
// ten, and the command is granted.
bool builtin_command_allowed(std::string_view window_label, std::string_view command, bool local_origin);

}  // namespace klavora::config
