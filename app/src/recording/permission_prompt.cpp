/*
 * Clears the popover away before the request can block, and broadcasts afterwards whatever the
 * answer, a refusal included.
 */
#include "recording/permission_prompt.h"

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "windows/popover.h"

namespace klavora::app {

capture::PermissionStatus prompt_for_permission(App& app) {
  hide_popover_window(app);
  const capture::PermissionStatus status = app.state().backend->request_permission();
  state_changed(app);
  return status;
}

}  // namespace klavora::app
