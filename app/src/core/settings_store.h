#pragma once
// The settings' one writer: every change of the `settings` record goes through here. The change runs
// under the `settings` lock, which is held only for it and for the copy; settings.json is written from
// the copy after the lock is let go, and an older copy never replaces a newer one.
//
// A write that fails leaves the record in memory as it is (the change is in force) and the settings
// marked unsaved (`settings_unsaved`): they are written again, whole, by the next change, by a retry a
// few seconds later (again and again until one succeeds) and when the program leaves
// (`finish_settings_writes`). The first failure after a successful write tells the user in a notice
// ("Settings can't be saved" and why); the next successful write logs "settings saved again".
#include <functional>
#include <optional>
#include <string>

#include "core/settings.h"

namespace klavora::app {

class App;

// Runs `change` on the stored record; when it answers true, saves the record it leaves. Answers
// whether it saved.
bool change_settings(App& app, const std::function<bool(Settings&)>& change);

// None while settings.json holds the record in memory; else the error of the last failed write.
std::optional<std::string> settings_unsaved(App& app);

// The program is leaving: no retry starts any more, and settings still unsaved are written once more.
// When that fails too, error "settings could not be saved before quitting" (`error`). Answers whether
// settings.json holds the record.
bool finish_settings_writes(App& app);

}  // namespace klavora::app
