#pragma once
// The command dispatcher: recognises the program's command names byte for byte, checks the
// arguments, runs the body at once (synchronous commands, on the calling main thread) or as a task
// (asynchronous ones, each command's calls in call order; those that wait go to the blocking pool),
// and sends exactly one answer.
#include <span>
#include <string_view>

#include "core/command_args.h"
#include "klavora/shell/command_call.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

enum class Runs { sync, task, blocking };

using CommandBody = Result<Json> (*)(App& app, const Args& args);

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<Param> params;
  CommandBody body;  // never null; a command of a feature not in this build answers kNotInThisBuild
};

// The answer to a command whose feature is not in this build (its body is `not_built`).
inline constexpr std::string_view kNotInThisBuild = "That is not available in this version of Klavora yet.";

// The body of every command whose feature is not in this build: answers kNotInThisBuild (the
// dispatcher logs which command it was).
Result<Json> not_built(App& app, const Args& args);
// Whether the command's feature is in this build.
inline bool built(const CommandSpec& spec) { return spec.body != &not_built; }

// The answer to a call whose body failed unexpectedly (threw); the exception's text follows a colon.
inline constexpr std::string_view kCommandFault = "That did not work because of a fault in Klavora";

// All commands, in table order (wiring/commands.cpp, the composition root).
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Answers unknown names with "Command {name} not found".
void dispatch_command(App& app, shell::CommandCall call, shell::Reply reply);

// Runs one call of a known command where its spec says, and sends exactly one answer: the body's
// value or error text, or `kCommandFault` with the exception's text when the body throws (the log
// names the command). `spec` must outlive the call (the table's entries live for the process).
void run_command(App& app, const CommandSpec& spec, shell::CommandCall call, shell::Reply reply);

// Routes a global-shortcut event (main thread).
void handle_global_shortcut(App& app, const shell::KeyCombo& combo, shell::KeyState state);
// Routes an event of one of the program's windows (main thread).
void handle_window_event(App& app, const shell::WindowEventInfo& event);

}  // namespace klavora::app
