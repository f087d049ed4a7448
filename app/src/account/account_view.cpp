/*
 * Reduces the account's tokens and plan to the few fields the front end shows, then turns them
 * into JSON.
 */
#include "account/account_view.h"

#include "klavora/base/json.h"

namespace klavora::app {

AccountView account_view(const Tokens& tokens, const std::optional<std::string>& plan) {
  return AccountView{tokens.email.value_or(tokens.sub), tokens.name, plan.value_or("free")};
}

json::Json account_view_to_json(const std::optional<AccountView>& view) {
  if (!view) return nullptr;
  json::Json o = json::Json::object();
  o["email"] = view->email;
  // The key is written even without a name, with null as its value.
  o["name"] = view->name ? json::Json(*view->name) : json::Json(nullptr);
  o["plan"] = view->plan;
  return o;
}

}  // namespace klavora::app
