#pragma once
// The teleprompter's keyboard hooks: its five fixed global shortcuts (held while its window is open,
// see PrompterState) and the action each one stands for, and the hand-over of an action to the window.
#include <array>
#include <atomic>
#include <optional>
#include <string_view>

#include "klavora/shell/key_combo.h"

namespace klavora::app {
class App;
}

namespace klavora::app::prompter {

struct PrompterKey {
  std::string_view action;  // "toggle", "back", "forward", "slower", "faster"
  shell::KeyCombo combo;    // Control+Alt+Shift with Space or an arrow key
};

// The five keys, in the order they are registered.
const std::array<PrompterKey, 5>& keys();

// The action of a pressed combination, whether or not the teleprompter is open.
std::optional<std::string_view> action_for(const shell::KeyCombo& combo);

// Sends "prompter-key" with the action to every window when the window "prompter" exists.
void dispatch(App& app, std::string_view action);

}  // namespace klavora::app::prompter
