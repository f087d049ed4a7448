#pragma once
// The recording's status as the windows see it: the `recording` member of the state snapshot, and the
// event "recording-status" that the recording clock's tick sends alone so the views redraw their clocks
// without the whole state being built (the page bridge lays it over the last state it saw).
#include "klavora/base/json.h"

namespace klavora::app {

class App;
struct AppState;

// The `recording` member of the snapshot: {"active","paused","elapsed_ms","started_at_ms"}.
json::Json recording_status_json(AppState& state);

// Sends the recording's status alone to every shown window as the event "recording-status" (the clock's
// tick). Never fails towards its caller.
void send_recording_status(App& app);

}  // namespace klavora::app
