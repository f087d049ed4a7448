#include "recording/recording_status.h"

#include <optional>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::state";

}  // namespace

json::Json recording_status_json(AppState& state) {
  RecordingStatus status = state.active_recording.with([](const std::optional<ActiveRecording>& rec) {
    RecordingStatus s;
    if (!rec) return s;
    s.active = true;
    s.paused = rec->session ? rec->session->is_paused() : false;
    auto ns = rec->session ? rec->session->elapsed().count() : 0;
    s.elapsed_ms = ns > 0 ? static_cast<std::uint64_t>(ns) / 1'000'000 : 0;
    s.started_at_ms = rec->started_at_ms;
    return s;
  });
  return to_json(status);
}

void send_recording_status(App& app) {
  // Laid over the whole "state" by the pages; hidden ones get the last of it when they are shown.
  if (auto sent = app.shell().emit_to_shown("recording-status", "state", recording_status_json(app.state())); !sent)
    log::warn(kTarget, "recording status broadcast failed", {{"error", sent.error()}});
}

}  // namespace klavora::app
