#include "core/settings_store.h"

#include "core/app.h"
#include "core/state.h"

namespace klavora::app {

bool change_settings(App& app, const std::function<bool(Settings&)>& change) {
  AppState& state = app.state();
  std::optional<Settings> copy;
  std::uint64_t stamp = 0;
  state.settings.with([&](Settings& stored) {
    if (!change(stored)) return;
    copy = stored;
    stamp = state.settings_file.stamp();
  });
  if (!copy) return false;
  state.settings_file.write(stamp, [&] { save_settings(state.settings_path, *copy); });
  return true;
}

}  // namespace klavora::app
