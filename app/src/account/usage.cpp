/*
 * Fetches the account's usage report and keeps its plan name in AppState. The heartbeat and the
 * `account_usage` command both fetch first and store afterwards, so the plan's lock is never held
 * during a request.
 */
#include "account/usage.h"

#include <string>

#include "account/service_access.h"
#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/json.h"

namespace klavora::app {

Result<std::optional<upload::Usage>> fetch_usage_blocking(App& app) {
  const std::string service_url = service_url_setting(app);
  auto token = account_token(app);
  // Not signed in is a success holding nothing, which callers can tell from a failed request.
  if (!token) return std::optional<upload::Usage>{};
  auto client = account_client(service_url, std::move(*token));
  if (!client) return fail(client.error());
  auto usage = client->me();
  if (!usage) return fail(usage.error().text());
  return std::optional<upload::Usage>{std::move(*usage)};
}

void store_plan(App& app, std::string_view plan) {
  bool changed = app.state().account_plan.with([&](std::optional<std::string>& stored) {
    // An equal plan stops here, so hourly beats with the same plan cause no broadcast.
    if (stored && *stored == plan) return false;
    stored = std::string(plan);
    return true;
  });
  if (changed) state_changed(app);
}

Result<Json> account_usage_command(App& app, const Args&) {
  // The dispatcher already runs this command on the blocking pool.
  auto usage = fetch_usage_blocking(app);
  if (!usage) return fail(usage.error());
  if (!*usage) return Json(nullptr);
  // Stored before answering, so the shared state has the same plan as this reply.
  store_plan(app, (*usage)->plan);
  return upload::to_json(**usage);
}

}  // namespace klavora::app
