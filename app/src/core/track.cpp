/*
 * Passes an event to the analytics object in the app's state, or silently drops it when either is
 * missing.
 */
#include "core/track.h"

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"

namespace klavora::app {

void track(App& app, std::string_view event, const json::Json& properties) {
  AppState* state = app.try_state();
  if (!state || !state->analytics) return;
  state->analytics->track(std::string(event), properties);
}

}  // namespace klavora::app
