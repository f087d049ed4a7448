#pragma once
// The quiet moment in which a downloaded update may be installed without disturbing anyone: automatic
// updates still on, no recording running or about to start, no capture queued or uploading, no
// selection overlay or countdown on screen, the popover hidden, and the user away from mouse and
// keyboard long enough. Each lock is taken alone, only to read, and let go before the next question.
#include <optional>

#include "core/extensions.h"

namespace klavora::app {
class App;
}

namespace klavora::app::auto_update {

// The first question that failed, in the order they are asked.
enum class QuietCheck {
  settings_off,  // (a) automatic updates were switched off: give the update up
  recording,     // (b) a recording runs
  pending,       // (c) a recording waits for its countdown
  uploads,       // (d) a capture is queued or uploading
  select,        // (e) the selection overlay is open
  countdown,     // (f) the countdown is open
  popover,       // (g) the popover is visible
  idle,          // (h) the user was active within `idle_needed` seconds (or the time can't be read)
  passed,        // all quiet: install now
};

QuietCheck quiet_moment(App& app, const IdleSeconds& idle, double idle_needed_s);

const char* quiet_check_name(QuietCheck check);

// The X screen saver extension's idle time of the display in $DISPLAY.
std::optional<double> x11_idle_seconds();

}  // namespace klavora::app::auto_update
