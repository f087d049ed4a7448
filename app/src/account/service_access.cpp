/*
 * Gathers what a service request needs: address, token and client. Callers fetch the token first
 * and stop quietly without one, then build the client from both.
 */
#include "account/service_access.h"

#include <variant>

#include "account/credentials.h"
#include "core/app.h"
#include "core/settings.h"
#include "core/state.h"

namespace klavora::app {

std::string service_url_setting(App& app) {
  return app.state().settings.with([](const Settings& s) { return s.service_url; });
}

std::optional<std::string> account_token(App& app) {
  PassAuthOutcome credentials = pass_auth(app);
  // `get_if` is null for every other outcome; the token is moved out of the local copy.
  if (auto* bearer = std::get_if<PassAuthOutcome::Bearer>(&credentials.value)) return std::move(bearer->token);
  return std::nullopt;
}

Result<upload::Client> account_client(std::string_view service_url, std::string token) {
  auto client = upload::Client::create(service_url, upload::Auth::bearer(std::move(token)));
  // Flattens the client's typed error to text, the error form the account services pass on.
  if (!client) return fail(client.error().text());
  return std::move(*client);
}

}  // namespace klavora::app
