#include "recording/record_options.h"

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/media/devices.h"
#include "recording/pause.h"

namespace klavora::app {
namespace {

enum class Stored { yes, microphone_refused, unknown };

// Stores the value under the `record_options` lock, released while the system is asked for the
// microphone.
Stored store_option(AppState& state, const std::string& name, bool value) {
  if (name == "trails") {
    state.trails.store(value);
  } else if (name == "highlight") {
    state.highlight.store(value);
  } else if (name == "hide_notifications") {
    state.hide_notifications.store(value);
  } else if (name == "system_audio") {
    state.record_options.with([&](capture::RecordOptions& o) { o.system_audio = value; });
  } else if (name == "show_cursor") {
    // The visible pointer cannot be switched off.
    state.record_options.with([](capture::RecordOptions& o) { o.show_cursor = true; });
  } else if (name == "microphone") {
    if (!value) {
      state.record_options.with([](capture::RecordOptions& o) { o.microphone = false; });
      return Stored::yes;
    }
    auto permission = media::permission_status(media::DeviceKind::microphone);
    if (permission == media::DevicePermission::not_determined)
      permission = media::request_permission(media::DeviceKind::microphone);
    if (permission != media::DevicePermission::granted) return Stored::microphone_refused;
    state.record_options.with([](capture::RecordOptions& o) { o.microphone = true; });
  } else {
    return Stored::unknown;
  }
  return Stored::yes;
}

}  // namespace

Result<void> set_record_option(App& app, const std::string& name, bool value) {
  AppState& state = app.state();
  switch (store_option(state, name, value)) {
    case Stored::yes: break;
    case Stored::microphone_refused: state_changed(app); return fail(kMicrophoneOff);
    case Stored::unknown: return fail("unknown option " + name);
  }

  // A running recording goes on in a new segment; its session keeps the options it started with.
  if (auto restarted = continue_in_new_segment(app); !restarted) return restarted;

  track(app, "app_record_option_set", json::Json{{"option", name}, {"on", value}});
  state_changed(app);
  return ok();
}

}  // namespace klavora::app
