#pragma once
// The global shortcuts: record, screenshot and pause from the settings, the teleprompter's five keys
// while its window is open, and Escape while the selection overlay is open. Every event of every
// registered shortcut goes to `handle_global_shortcut` (the composition root's, wiring/dispatch.h,
// main thread).
#include <string>
#include <vector>

#include "core/command_args.h"
#include "core/settings.h"

namespace klavora::app {

class App;

// Registers the shortcuts anew from the settings: everything the program holds is unregistered first
// (the teleprompter keys and the overlay's Escape included), then record, screenshot and pause, then
// the teleprompter keys while the teleprompter is open. Stores the parsed bindings and answers the
// names the system refused, from "record", "screenshot", "pause", "prompter" in that order. An empty or
// unreadable setting registers nothing and is not reported.
std::vector<std::string> register_shortcuts(App& app);
// The same for a settings record that is not stored yet (the preferences try a new shortcut before
// keeping it).
std::vector<std::string> register_shortcuts(App& app, const Settings& settings);

// Body of the command `shortcut_status`: registers anew and answers the refused names.
Result<Json> shortcut_status_command(App& app, const Args& args);

}  // namespace klavora::app
