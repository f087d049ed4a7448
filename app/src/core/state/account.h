#pragma once
// The account's records that AppState keeps: its tokens (account.json) and its brands (brands.json).
// Their files and JSON forms are account/tokens.h and account/brands.h.
#include <string>

#include "klavora/auth/tokens.h"

namespace klavora::app {

// The sign-in module's record of the account; its field order is the key order of the JSON form.
using Tokens = auth::Tokens;

// Field order is the key order of the JSON form ("id", "name", "accent", "is_default").
struct Brand {
  std::string id;
  std::string name;
  std::string accent;
  bool is_default = false;

  bool operator==(const Brand&) const = default;
};

}  // namespace klavora::app
