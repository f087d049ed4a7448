/*
 * Decides whether an update may be installed now, and names the answer for the log. The program's
 * own state is asked first, then its windows, and the idle time last, so the X server is queried
 * only when all else is quiet. The answer holds just for the moment of asking, which is why
 * run_once asks again after each pause.
 */
#include "update/quiet_moment.h"

#include <cmath>
#include <variant>

#include "core/app.h"
#include "core/state.h"

namespace klavora::app::auto_update {

QuietCheck quiet_moment(App& app, const IdleSeconds& idle, double idle_needed_s) {
  AppState& state = app.state();
  if (!state.settings.with([](const Settings& s) { return s.auto_update; })) return QuietCheck::settings_off;
  if (state.active_recording.with([](const auto& r) { return r.has_value(); })) return QuietCheck::recording;
  if (state.pending_record.with([](const auto& p) { return p.has_value(); })) return QuietCheck::pending;
  bool busy = state.upload_status.with([](const auto& stages) {
    // A failed upload doesn't hold the update back; one entry in any other stage does. An empty
    // list counts as not busy.
    for (const auto& [id, stage] : stages)
      if (!std::holds_alternative<UploadFailed>(stage)) return true;
    return false;
  });
  if (busy) return QuietCheck::uploads;
  auto& shell = app.shell();
  if (shell.has_window("select")) return QuietCheck::select;
  if (shell.has_window("countdown")) return QuietCheck::countdown;
  // If the visibility can't be read, the popover counts as hidden.
  if (shell.has_window("tray") && shell.window_visible("tray").value_or(false)) return QuietCheck::popover;
  auto seconds = idle ? idle() : std::nullopt;
  // Reaching the limit exactly is enough: 60.0 passes a limit of 60, 59.9 doesn't. The negated
  // comparison also refuses when the limit itself is NaN.
  if (!seconds || std::isnan(*seconds) || !(*seconds >= idle_needed_s)) return QuietCheck::idle;
  return QuietCheck::passed;
}

const char* quiet_check_name(QuietCheck check) {
  switch (check) {
    case QuietCheck::settings_off: return "settings_off";
    case QuietCheck::recording: return "recording";
    case QuietCheck::pending: return "pending";
    case QuietCheck::uploads: return "uploads";
    case QuietCheck::select: return "select";
    case QuietCheck::countdown: return "countdown";
    case QuietCheck::popover: return "popover";
    case QuietCheck::idle: return "idle";
    case QuietCheck::passed: return "passed";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace klavora::app::auto_update
