#pragma once
// The state snapshot: everything the front end shows, copied part by part (one lock at a time) and
// sent to every window as the event "state". There are no partial updates.
#include "klavora/base/json_fwd.h"

namespace klavora::app {

class App;
struct AppState;

// The 22-key StateView as JSON (keys in their fixed order). Never fails; changes nothing.
json::Json snapshot(App& app, AppState& state);

// Sends a fresh snapshot to every window. Never fails towards its caller; call it with no lock held.
void broadcast(App& app);

}  // namespace klavora::app
