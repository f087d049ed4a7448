// Microphones from the session's PulseAudio server (or PipeWire's Pulse server).
#include <pulse/pulseaudio.h>

#include <algorithm>

#include "klavora/media/device_sources.h"

namespace klavora::media {
namespace {

// State shared between query_pulse and its callbacks, which get a pointer to it. The two replies
// are tracked separately, and the wait ends when both are complete or anything has failed.
struct Query {
  PulseSnapshot snapshot;
  bool failed = false;
  bool server_done = false;
  bool sources_done = false;
  bool done() const { return failed || (server_done && sources_done); }
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<Query*>(data);
  if (info && info->default_source_name) q->snapshot.default_source = info->default_source_name;
  q->server_done = true;
}

// Called once per source with eol 0, then once with a positive eol to end the list; a negative eol
// reports an error.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<Query*>(data);
  if (eol < 0) {
    q->failed = true;
    return;
  }
  if (eol > 0) {
    q->sources_done = true;
    return;
  }
  if (!info || !info->name) return;
  // The name stands in for a missing description. A source tied to a sink is a monitor: it records
  // what that sink plays.
  q->snapshot.sources.push_back(PulseSource{info->name, info->description ? info->description : info->name,
                                            info->monitor_of_sink != PA_INVALID_INDEX});
}

void on_state(pa_context* ctx, void* data) {
  auto* q = static_cast<Query*>(data);
  switch (pa_context_get_state(ctx)) {
    case PA_CONTEXT_READY: {
      // Dropping the reference does not cancel the request; its callback still runs from the main
      // loop.
      if (pa_operation* op = pa_context_get_server_info(ctx, on_server_info, q)) pa_operation_unref(op);
      else q->failed = true;
      if (pa_operation* op = pa_context_get_source_info_list(ctx, on_source, q)) pa_operation_unref(op);
      else q->failed = true;
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: q->failed = true; break;
    default: break;
  }
}

}  // namespace

// Runs a private main loop on the calling thread, so the callbacks run inside the calls made here
// and the query state needs no lock. A failure or timeout gives nullopt, never a partial list.
std::optional<PulseSnapshot> query_pulse(std::chrono::milliseconds timeout) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return std::nullopt;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Klavora");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.orvendel.klavora");
  pa_context* ctx = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Klavora", props);
  pa_proplist_free(props);
  Query q;
  if (!ctx) {
    pa_mainloop_free(loop);
    return std::nullopt;
  }
  pa_context_set_state_callback(ctx, on_state, &q);
  // Never start a server: no answer means no microphones.
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) q.failed = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!q.done()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      q.failed = true;
      break;
    }
    // The wait is in microseconds and at most 100000 (0.1 s) per round; with 30 ms left it is
    // 30000, so the deadline is kept.
    if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left.count(), 100000))) < 0 ||
        pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
      q.failed = true;
      break;
    }
  }
  // Disconnecting moves the context to TERMINATED, and on_state would then mark a finished query
  // as failed. The callback is therefore removed first.
  pa_context_set_state_callback(ctx, nullptr, nullptr);
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  if (q.failed) return std::nullopt;
  return std::move(q.snapshot);
}

std::vector<InputDevice> microphones_from(const PulseSnapshot& snapshot) {
  std::vector<InputDevice> out;
  for (const auto& s : snapshot.sources) {
    // Monitors carry played sound, not a microphone's.
    if (s.is_monitor) continue;
    out.push_back(InputDevice{s.name, s.description, s.name == snapshot.default_source});
  }
  sort_default_first(out);
  return out;
}

}  // namespace klavora::media
