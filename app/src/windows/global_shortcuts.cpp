/*
 * Replaces the program's whole set of global shortcuts in one pass: parse the three settings, drop
 * everything held, register again, then store the parsed bindings. The teleprompter's keys and the
 * overlay's Escape are dropped with the rest, so each pass has to put them back. A refusal is
 * logged and returned by name, and the remaining registrations still go ahead.
 */
#include "windows/global_shortcuts.h"

#include <algorithm>
#include <optional>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "windows/prompter_keys.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::shortcuts";

// A shortcut setting as a binding: none when it is empty or does not parse (nothing is reported).
std::optional<shell::KeyCombo> binding_of(const std::string& setting) {
  auto trimmed = text::trim(setting);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = shell::parse_key_combo(trimmed);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::vector<std::string> register_shortcuts(App& app) { return register_shortcuts(app, app.state().settings.get()); }

std::vector<std::string> register_shortcuts(App& app, const Settings& s) {
  AppState& state = app.state();
  Bindings parsed{binding_of(s.shortcut_record), binding_of(s.shortcut_screenshot), binding_of(s.shortcut_pause)};

  shell::Shell& shell = app.shell();
  shell.unregister_all_shortcuts();

  std::vector<std::string> refused;
  // These entries point into parsed, so parsed may be moved from only after the loop, as the last
  // step does.
  const std::pair<const char*, const std::optional<shell::KeyCombo>*> wanted[] = {
      {"record", &parsed.record}, {"screenshot", &parsed.screenshot}, {"pause", &parsed.pause}};
  for (const auto& [name, combo] : wanted) {
    if (!*combo) continue;
    if (auto r = shell.register_shortcut(**combo); !r) {
      log::warn(kTarget, "global shortcut unavailable", {{"shortcut", name}, {"error", r.error()}});
      refused.emplace_back(name);
    }
  }

  if (state.prompter.open()) {
    for (const auto& key : prompter::keys()) {
      if (auto r = shell.register_shortcut(key.combo); !r) {
        log::warn(kTarget, "teleprompter shortcut unavailable", {{"action", key.action}, {"error", r.error()}});
        // The name stands for the whole group: if all five keys are refused, five warnings are
        // logged but "prompter" is listed once.
        if (std::find(refused.begin(), refused.end(), "prompter") == refused.end()) refused.emplace_back("prompter");
      }
    }
  }

  // Everything was dropped above, the open overlay's Escape included.
  hold_overlay_escape(app);

  // A refused combination is stored as well; only a setting that is empty or does not parse leaves
  // its binding unset.
  state.bindings.set(std::move(parsed));
  return refused;
}

Result<Json> shortcut_status_command(App& app, const Args&) {
  Json answer = Json::array();
  for (auto& name : register_shortcuts(app)) answer.push_back(std::move(name));
  return answer;
}

}  // namespace klavora::app
