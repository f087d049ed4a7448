#pragma once
// The front end's recording commands. Each runs on the blocking pool (the dispatcher's table says
// so), answers null, the new capture item or an error text, and broadcasts when it changed anything.
#include "core/command_args.h"

namespace klavora::app {

class App;

Result<Json> start_recording_command(App& app, const Args& args);
Result<Json> record_now_command(App& app, const Args& args);
Result<Json> stop_recording_command(App& app, const Args& args);
Result<Json> pause_recording_command(App& app, const Args& args);
Result<Json> resume_recording_command(App& app, const Args& args);
Result<Json> restart_recording_command(App& app, const Args& args);
Result<Json> set_record_option_command(App& app, const Args& args);  // name, value

}  // namespace klavora::app
