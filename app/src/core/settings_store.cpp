/*
 * Applies changes to the settings record in memory and writes the result to settings.json. New
 * changes, timed retries and the last try at exit share one path: change and copy under the
 * settings lock, write the copy once the lock is released, then act on the outcome. A failed write
 * keeps the change in memory and schedules another write, except at exit.
 */
#include "core/settings_store.h"

#include "core/app.h"
#include "core/extensions.h"
#include "core/state.h"
#include "core/unsaved_file.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::settings";

// Why settings.json is written: a change, a retry of a write that failed, or the last try as the
// program leaves (no retry after it, no notice: the windows are gone).
enum class Attempt { change, retry, last };

// The change of a write again: what is in memory as it is.
bool unchanged(Settings&) { return true; }

// Declared early because a failed write schedules a retry, which comes back here.
bool change_and_save(App& app, const std::function<bool(Settings&)>& change, Attempt attempt);

void retry_settings_save(App& app) { change_and_save(app, unchanged, Attempt::retry); }

void tell_settings_unsaved(App& app, const std::string& error) {
  log::warn(kTarget, "settings not saved; notice shown", {{"error", error}});
  if (app.extensions().notice)
    app.extensions().notice(app, "Settings can't be saved", unsaved_reason(error) + ". Klavora keeps trying.",
                            kUnsavedNoticeMs);
}

bool change_and_save(App& app, const std::function<bool(Settings&)>& change, Attempt attempt) {
  AppState& state = app.state();
  std::optional<Settings> copy;
  std::uint64_t stamp = 0;
  state.settings.with([&](Settings& stored) {
    if (!change(stored)) return;
    copy = stored;
    // Taken under the same lock as the copy, so stamps follow the order of changes and a late
    // writer holding an older copy can be recognised.
    stamp = state.settings_file.stamp();
  });
  // Empty when the change answered false; edits it made anyway stay in memory, unwritten.
  if (!copy) return false;

  std::optional<std::string> failed;
  bool tell = false;
  bool recovered = false;
  state.settings_file.write(stamp, [&] {
    auto written = save_settings(state.settings_path, *copy, attempt == Attempt::retry);
    if (written) {
      recovered = state.settings_unsaved.written();
    } else {
      failed = written.error();
      tell = state.settings_unsaved.failed(written.error(), attempt == Attempt::change);
    }
  });
  if (recovered) log::info(kTarget, "settings saved again", {{"path", state.settings_path.string()}});
  if (failed && attempt != Attempt::last) {
    state.settings_unsaved.retry_later([&app] { retry_settings_save(app); });
    if (tell) tell_settings_unsaved(app, *failed);
  }
  // True even when the write failed, since the change is in force; settings_unsaved tells how the
  // file stands.
  return true;
}

}  // namespace

bool change_settings(App& app, const std::function<bool(Settings&)>& change) {
  return change_and_save(app, change, Attempt::change);
}

std::optional<std::string> settings_unsaved(App& app) { return app.state().settings_unsaved.unsaved(); }

bool finish_settings_writes(App& app) {
  AppState& state = app.state();
  state.settings_unsaved.stop();
  if (!state.settings_unsaved.unsaved()) return true;
  change_and_save(app, unchanged, Attempt::last);
  auto still = state.settings_unsaved.unsaved();
  if (still) log::error(kTarget, "settings could not be saved before quitting", {{"error", *still}});
  return !still;
}

}  // namespace klavora::app
