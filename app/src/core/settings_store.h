#pragma once
// The settings' one writer: every change of the `settings` record goes through here. The change runs
// under the `settings` lock, which is held only for it and for the copy; settings.json is written from
// the copy after the lock is let go, and an older copy never replaces a newer one.
#include <functional>

#include "core/settings.h"

namespace klavora::app {

class App;

// Runs `change` on the stored record; when it answers true, saves the record it leaves. Answers
// whether it saved.
bool change_settings(App& app, const std::function<bool(Settings&)>& change);

}  // namespace klavora::app
