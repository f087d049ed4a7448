#pragma once
// The account's plan and how much of it is in use, as the sharing service reports it (GET "/v1/me"),
// and the plan's name kept in AppState for the account view of the state snapshot.
#include <optional>
#include <string_view>

#include "core/command_args.h"
#include "klavora/base/result.h"
#include "klavora/upload/records.h"

namespace klavora::app {

class App;

// The usage report of the signed-in account. Nothing (and no request) unless `pass_auth` hands out the
// account's bearer token; the error is the service client's display text ("service returned 500: ...").
// Blocks for at most one request: call it off the main thread, with no lock held.
Result<std::optional<upload::Usage>> fetch_usage_blocking(App& app);

// Stores the plan's name exactly as given and broadcasts the state when it differs (byte for byte)
// from the stored one, or none was stored. Nothing ever clears the stored plan.
void store_plan(App& app, std::string_view plan);

// Command `account_usage`: the usage object ("plan", "bytes", "capBytes", "grabs", "activeLinks"),
// null when no account is signed in, or the error text. A report also stores its plan.
Result<Json> account_usage_command(App& app, const Args& args);

}  // namespace klavora::app
