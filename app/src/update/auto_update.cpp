/*
 * Runs the update round on a background loop and shows the notice after the restart. spawn sets up
 * the loop, whose body calls run_once if the setting is on and logs what failed. run_once blocks
 * its thread through check, download and the wait for a quiet moment. The marker in the data
 * directory carries the version and notes over the restart to announce_if_updated.
 */
#include "update/auto_update.h"

#include <thread>

#include "core/app.h"
#include "core/background_loop.h"
#include "core/extensions.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/updater/updater.h"
#include "update/update_marker.h"
#include "windows/hud.h"

namespace klavora::app::auto_update {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::auto_update";

bool auto_update_on(App& app) {
  return app.state().settings.with([](const Settings& s) { return s.auto_update; });
}

}  // namespace

Result<void> run_once(App& app, const Timing& pace) {
  auto facility = app.shell().updater();
  if (!facility) return fail(updater::kOffText);
  auto found = facility->check();
  if (!found) return fail(found.error());
  // Two layers: the test above catches a failed check, this one a check that worked and found
  // nothing newer.
  if (!*found) return ok();
  const updater::AvailableUpdate update = **found;
  auto package = facility->download(update);
  if (!package) return fail(package.error());
  log::info(kTarget, "update downloaded; waiting for a quiet moment", {{"version", update.version}});
  // An empty `pace.idle` means the X server is asked; a set one replaces that source.
  const IdleSeconds idle = pace.idle ? pace.idle : IdleSeconds(x11_idle_seconds);

  // The wait has no time limit: only a passed check or the setting switched off ends it. The
  // downloaded package is held meanwhile, and no newer version is looked for.
  for (;;) {
    auto verdict = quiet_moment(app, idle, pace.idle_needed_s);
    if (verdict == QuietCheck::settings_off) {
      log::info(kTarget, "automatic updates were switched off; the update waits for next time",
                {{"version", update.version}});
      return ok();
    }
    if (verdict == QuietCheck::passed) break;
    log::debug(kTarget, "update waits", {{"reason", quiet_check_name(verdict)}});
    std::this_thread::sleep_for(pace.quiet_poll);
  }

  // Written ahead of the install because a successful one runs on into restart(), after which this
  // process writes nothing more.
  write_marker(app.state().data_dir, update.version, update.notes);
  track(app, "app_update_auto_installed", json::Json{{"to", update.version}});
  if (auto installed = facility->install(update, *package); !installed) return fail(installed.error());
  log::info(kTarget, "update installed; restarting", {{"version", update.version}});
  app.shell().restart();
  return fail("the program could not restart");  // restart() does not return
}

void spawn(App& app) {
  // A build without an update key can never update: say so once, here, instead of every round.
  if (auto facility = app.shell().updater(); !facility || !facility->turned_on()) {
    log::info(kTarget, "automatic updates are off", {{"reason", updater::kOffText}});
    return;
  }
  // The loop's body holds `app` and `pace` by reference, so both must outlive the loop.
  const Timing& pace = app.extensions().update_pace;
  Pacing pacing{pace.first_wait, std::chrono::milliseconds(0), pace.every, std::chrono::milliseconds(0),
                std::chrono::milliseconds(1)};
  // The setting is read anew each round, so switching it on takes effect at the next round without
  // a new spawn.
  app.state().background_loops.spawn(pacing, [&app, &pace] {
    if (!auto_update_on(app)) return;
    if (auto done = run_once(app, pace); !done) log::warn(kTarget, "automatic update", {{"error", done.error()}});
  });
}

void announce_if_updated(App& app) {
  auto announcement = take_marker(app.state().data_dir);
  if (!announcement) return;
  // The thread outlives this call, so it owns the announcement and the delay instead of referring
  // to locals.
  std::thread([&app, a = std::move(*announcement), delay = app.extensions().update_pace.announce_delay] {
    std::this_thread::sleep_for(delay);
    log::info(kTarget, "update announced", {{"title", "Updated to " + a.version}, {"body", a.note}});
    show_hud_msg(app, "Updated to " + a.version, a.note, std::nullopt, HudProgress::off, kHudNoticeMs);
  }).detach();
}

}  // namespace klavora::app::auto_update
