#pragma once
// Product analytics as the rest of the program calls it: never blocks, never fails its caller.
// Takes the settings lock for a moment, so never call it while holding `settings`.
#include <string_view>

#include "klavora/base/json_fwd.h"

namespace klavora::app {

class App;

void track(App& app, std::string_view event, const json::Json& properties);

}  // namespace klavora::app
