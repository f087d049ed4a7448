/*
 * Passes a capture's new title to the sharing service and works out the service id from its share
 * link. A missing token is an ordinary outcome, `not_asked`, while client failures come back as
 * errors, so callers can tell the two apart.
 */
#include "library/service_calls.h"

#include "account/credentials.h"
#include "core/app.h"
#include "core/extensions.h"
#include "core/state.h"
#include "klavora/upload/client.h"

namespace klavora::app::library {
namespace {

// Only the account's own token renames a share page; a client key, no credentials or a sign-in
// that could not be renewed leave the service alone.
std::optional<std::string> account_token(App& app) {
  PassAuthOutcome credentials = pass_auth(app);
  if (auto* bearer = std::get_if<PassAuthOutcome::Bearer>(&credentials.value)) return bearer->token;
  return std::nullopt;
}

}  // namespace

Result<ServiceRename> rename_on_service(App& app, std::string_view grab, std::string_view title) {
  const std::string service_url = app.state().settings.with([](const Settings& s) { return s.service_url; });
  const BearerSource& bearer = app.extensions().rename_bearer;
  // A `rename_bearer` extension, when set, replaces the account lookup entirely: if it gives no
  // token, the account's own is not tried.
  std::optional<std::string> token = bearer ? bearer(app) : account_token(app);
  if (!token) return ServiceRename::not_asked;
  auto client = upload::Client::create(service_url, upload::Auth::bearer(std::move(*token)));
  if (!client) return fail(client.error().text());
  if (auto r = client->rename(grab, title); !r) return fail(r.error().text());
  return ServiceRename::renamed;
}

std::optional<std::string> grab_id_of(const CaptureItem& item) {
  if (!item.share_url) return std::nullopt;
  // Only a view into the item, copied on return. "host/abc//" is trimmed to "host/abc" and gives
  // "abc"; a link of slashes alone gives none.
  std::string_view url = *item.share_url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

}  // namespace klavora::app::library
