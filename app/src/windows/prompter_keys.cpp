#include "windows/prompter_keys.h"

#include <string>

#include "core/app.h"
#include "klavora/base/json.h"

namespace klavora::app::prompter {

const std::array<PrompterKey, 5>& keys() {
  constexpr std::uint32_t mods = shell::kControl | shell::kAlt | shell::kShift;
  static const std::array<PrompterKey, 5> table = {{
      {"toggle", {mods, "Space"}},
      {"back", {mods, "ArrowUp"}},
      {"forward", {mods, "ArrowDown"}},
      {"slower", {mods, "ArrowLeft"}},
      {"faster", {mods, "ArrowRight"}},
  }};
  return table;
}

std::optional<std::string_view> action_for(const shell::KeyCombo& combo) {
  for (const auto& key : keys())
    if (key.combo == combo) return key.action;
  return std::nullopt;
}

void dispatch(App& app, std::string_view action) {
  if (!app.shell().has_window("prompter")) return;
  // Emitting never fails towards the caller; a page that is gone simply misses the key.
  (void)app.shell().emit("prompter-key", json::Json(std::string(action)));  // a failed emit is dropped
}

}  // namespace klavora::app::prompter
