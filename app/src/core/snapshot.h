#pragma once
// The state snapshot: everything the front end shows, copied part by part (one lock at a time) and
// sent to every window as the event "state". There are no partial updates.
#include "klavora/base/json.h"
#include "klavora/base/result.h"

namespace klavora::app {

class App;
struct AppState;

// The 22-key StateView as JSON (keys in their fixed order). Changes nothing. Fails only when a
// capture cannot be encoded (its path is not UTF-8), with the encoder's text; the capture's id is logged.
Result<json::Json> snapshot(App& app, AppState& state);

// Sends a fresh snapshot to every window. Never fails towards its caller; call it with no lock held.
void broadcast(App& app);

}  // namespace klavora::app
