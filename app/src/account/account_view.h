#pragma once
// The signed-in account as the front end sees it: the `account` member of the state snapshot.
#include <optional>
#include <string>

#include "account/tokens.h"
#include "klavora/base/json_fwd.h"

namespace klavora::app {

struct AccountView {
  std::string email;  // the e-mail, or the subject when the account has none
  std::optional<std::string> name;
  std::string plan;  // the known plan, or "free"

  bool operator==(const AccountView&) const = default;
};

AccountView account_view(const Tokens& tokens, const std::optional<std::string>& plan);

// {"email", "name", "plan"} in that order; null while signed out.
json::Json account_view_to_json(const std::optional<AccountView>& view);

}  // namespace klavora::app
