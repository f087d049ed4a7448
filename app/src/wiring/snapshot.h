#pragma once
// The state snapshot: everything the front end shows, copied part by part from memory (one lock at a
// time, each held only for the copy; no file, device or network is consulted) and sent to every
// window as the event "state", always whole. While a recording runs, its clock's tick sends only the
// recording's status as the event "recording-status" (recording/recording_status.h); the page bridge
// lays it over the last state it saw, so the views redraw their clocks without the backend building
// and sending the whole library.
#include "klavora/base/json.h"
#include "klavora/base/result.h"

namespace klavora::app {

class App;
struct AppState;

// The 22-key StateView as JSON (keys in their fixed order). Changes nothing. Fails only when a
// capture cannot be encoded (its path is not UTF-8), with the encoder's text; the capture's id is logged.
Result<json::Json> snapshot(App& app, AppState& state);

// Builds a fresh snapshot and sends it to every window. Never fails towards its caller. Only the
// App's StateNotifier calls it; features call state_changed (core/state_notifier.h).
void send_state(App& app);

}  // namespace klavora::app
