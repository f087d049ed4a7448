#include "core/track.h"

#include "core/app.h"

namespace klavora::app {

void track(App& app, std::string_view event, const json::Json& properties) {
  // Wired to the analytics sender once the state holds one.
  (void)app;
  (void)event;
  (void)properties;
}

}  // namespace klavora::app
