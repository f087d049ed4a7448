#include "wiring/dispatch.h"

#include <string>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "windows/prompter_keys.h"

// What each global shortcut starts (the shortcuts themselves are registered by
// windows/global_shortcuts.h): Escape closes the selection overlay, the teleprompter's keys go to its
// window, record, screenshot and pause start their action.
namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::shortcuts";

bool is_escape(const shell::KeyCombo& combo) { return combo.modifiers == 0 && combo.code == "Escape"; }

// Which action a press stands for: the first of record, screenshot, pause that it equals.
const char* action_of(const shell::KeyCombo& combo, const Bindings& bindings) {
  if (bindings.record && *bindings.record == combo) return "record";
  if (bindings.screenshot && *bindings.screenshot == combo) return "screenshot";
  if (bindings.pause && *bindings.pause == combo) return "pause";
  return "other";
}

}  // namespace

void handle_global_shortcut(App& app, const shell::KeyCombo& combo, shell::KeyState state) {
  if (state != shell::KeyState::pressed) return;

  // Escape belongs to the selection overlay, whether or not a setting names it too.
  if (is_escape(combo)) {
    if (app.shell().has_window("select")) {
      close_select_overlay(app);
      drop_camera_on_cancel(app);
      track(app, "app_selection_cancelled", Json::object());
    }
    return;
  }

  // The teleprompter's keys go to its window (if any) and are not counted.
  if (auto action = prompter::action_for(combo)) {
    prompter::dispatch(app, *action);
    return;
  }

  Bindings bindings = app.state().bindings.get();
  const std::string action = action_of(combo, bindings);
  track(app, "app_hotkey_used", Json{{"action", action}});

  if (action == "record") {
    task_pool().submit([&app] { toggle_recording(app); });
  } else if (action == "screenshot") {
    if (auto r = open_select_overlay_mode(app, false, true, false); !r)
      log::warn(kTarget, "select overlay failed", {{"error", r.error()}});
  } else if (action == "pause") {
    toggle_pause(app);
  }
}

}  // namespace klavora::app
