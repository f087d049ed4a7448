/*
 * Accepts a global shortcut event and does nothing with its arguments.
 */
#include "core/app.h"
#include "core/dispatch.h"

namespace klavora::app {

void handle_global_shortcut(App& app, const shell::KeyCombo& combo, shell::KeyState state) {
  (void)app;
  (void)combo;
  (void)state;
}

}  // namespace klavora::app
