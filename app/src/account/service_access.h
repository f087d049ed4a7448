#pragma once
// The signed-in account's access to the sharing service, as the account services use it: only the
// account's own token counts. A client key, no credentials, or a sign-in whose token could not be
// renewed mean "not signed in" here, and no request is made.
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/result.h"
#include "klavora/upload/client.h"

namespace klavora::app {

class App;

// The `service_url` setting, copied under the settings lock.
std::string service_url_setting(App& app);

// The account's access token when `pass_auth` hands out the account's bearer credentials (it may
// renew the token first); none for every other outcome.
std::optional<std::string> account_token(App& app);

// A service client for `service_url` with the token as bearer credentials. The error is the client's
// display text.
Result<upload::Client> account_client(std::string_view service_url, std::string token);

}  // namespace klavora::app
