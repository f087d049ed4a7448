/*
 * Declares the handlers with one common signature: each takes the App and the call's arguments and
 * answers JSON or an error.
 */
#pragma once
// The teleprompter's commands: `get_prompter`, `save_prompter`, `open_prompter`, `close_prompter`.
#include "core/command_args.h"

namespace klavora::app {
class App;
}

namespace klavora::app::prompter {

Result<Json> get_prompter_command(App& app, const Args& args);
Result<Json> save_prompter_command(App& app, const Args& args);
Result<Json> open_prompter_command(App& app, const Args& args);
Result<Json> close_prompter_command(App& app, const Args& args);

}  // namespace klavora::app::prompter
