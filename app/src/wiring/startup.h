#pragma once
#include "klavora/base/result.h"

namespace klavora::app {

class App;

// The second half of the setup hook: applies the settings, starts the upload worker and the
// background work, reports the launch and opens the first prompts.
Result<void> start_background_work(App& app);

}  // namespace klavora::app
