#pragma once
// The local-copy sweep of the running program and the start-up work of the library.
#include <chrono>
#include <filesystem>

#include "library/trash.h"

namespace klavora::app {
class App;
}

namespace klavora::app::library {

// The user's Trash (GIO), one for the process.
Trash& system_trash();

// Moves the local files of shared captures older than `keep_local_days` to the Trash (nothing when
// the setting is absent) and broadcasts when at least one moved. Library entries are not changed and
// captures.json is not written. No lock is held while files move. Runs on the caller's thread:
// the start-up thread, after a settings change, after an upload.
void sweep_local_copies(App& app);
void sweep_local_copies(App& app, Trash& trash);

inline constexpr std::chrono::milliseconds kStartupSweepDelay{1500};

// Removes what interrupted screenshots left in the screenshots folders (the chosen one and the default
// one) and changed before `older_than`: see screenshot_leftovers.h. Runs on the caller's thread.
void remove_screenshot_leftovers(App& app, std::filesystem::file_time_type older_than);

// Starts the unnamed start-up thread: it sleeps 1.5 s, removes the leftovers of interrupted
// screenshots from before the start, sweeps the local copies, then starts the thumbnail backfill (so
// files the sweep just moved get no thumbnail).
void spawn_startup_sweep(App& app);

}  // namespace klavora::app::library
