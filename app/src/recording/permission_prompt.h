#pragma once
// Asking for the screen-capture permission on behalf of a capture command.
#include "klavora/capture/types.h"

namespace klavora::app {

class App;

// Hides the popover, asks the backend for access (it may prompt; blocking) and broadcasts the state.
// Answers the status afterwards. Call it off the main thread.
capture::PermissionStatus prompt_for_permission(App& app);

}  // namespace klavora::app
