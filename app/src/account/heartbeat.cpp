/*
 * Performs one beat as a fixed sequence on the calling thread, and hands that beat to the
 * application's background loops. The sign-in test is made once, near the start; the usage, title
 * and remote steps each look up the token again, so a sign-out in mid-beat makes them do nothing
 * rather than fail.
 */
#include "account/heartbeat.h"

#include <utility>

#include "account/brands_sync.h"
#include "account/remote_captures.h"
#include "account/title_suggestions.h"
#include "account/usage.h"
#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {
constexpr std::string_view kTarget = "klavora_desktop_lib::heartbeat";
}  // namespace

void heartbeat_once(App& app, const ViewsPollOptions& views) {
  AppState* state = app.try_state();
  if (!state) return;
  // Only the presence of tokens counts here; their expiry is not looked at.
  bool signed_in = state->tokens.with([](const auto& tokens) { return tokens.has_value(); });
  if (state->analytics) state->analytics->daily_active(signed_in ? analytics::SignedIn::yes : analytics::SignedIn::no);
  if (!signed_in) return;

  // Each step runs whatever the earlier ones gave.
  if (auto usage = fetch_usage_blocking(app); !usage)
    log::warn(kTarget, "heartbeat: usage", {{"error", usage.error()}});
  else if (*usage) store_plan(app, (*usage)->plan);

  // Two levels as with usage: a failed result is logged, while a success holding nothing leaves
  // the brands as they are.
  if (auto quibs = fetch_quibs_blocking(app); !quibs)
    log::warn(kTarget, "heartbeat: quibs", {{"error", quibs.error()}});
  else if (*quibs) apply_quibs(app, std::move(**quibs));

  (void)app.shell().emit("heartbeat", json::Json(nullptr));
  log::info(kTarget, "heartbeat");

  watched_poll_once(app, views);
  refresh_title_suggestions(app);
  // Goes on in its own thread, so the beat can end before the list is in.
  refresh_remote(app);
}

void spawn_heartbeat(App& app, Pacing pacing, ViewsPollOptions views) {
  // The loop keeps a reference to `app`, which must outlive it, and its own copy of `views`.
  app.state().background_loops.spawn(pacing, [&app, views] { heartbeat_once(app, views); });
}

}  // namespace klavora::app
