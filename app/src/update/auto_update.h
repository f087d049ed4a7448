#pragma once
// Keeps the installed program current without asking: a background thread asks the shell's updater
// facility every six hours whether a newer version exists, downloads it at once, waits for a quiet
// moment (quiet_moment.h), leaves the marker `updated-to`, installs and restarts. The next launch
// reads the marker and shows "Updated to {version}".
#include <string>

#include "core/extensions.h"
#include "klavora/base/result.h"
#include "update/quiet_moment.h"

namespace klavora::app {
class App;
}

namespace klavora::app::auto_update {

// spawn() and announce_if_updated() use the App's `Extensions::update_pace` (a `Timing`,
// core/extensions.h): the product's pace, or a faster one the composition root (test builds of the
// program) or a test sets before start-up.

// Starts the update thread and returns at once.
void spawn(App& app);

// One check; when an update exists: download, wait for a quiet moment, marker, install and restart
// (a successful install does not return). Success also when there is nothing newer, or when automatic
// updates were switched off during the wait.
Result<void> run_once(App& app, const Timing& pace);

// Reads and deletes the marker; when it names a version, shows the notice after the announce delay on
// a thread of its own. Returns at once.
void announce_if_updated(App& app);

}  // namespace klavora::app::auto_update
