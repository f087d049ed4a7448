#pragma once
// The signed-in account as stored in account.json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/auth/tokens.h"
#include "klavora/base/json.h"
#include "klavora/base/result.h"

namespace klavora::app {

// Field order is the key order of the JSON form.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::uint64_t expires_at_ms = 0;
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;

  bool operator==(const Tokens&) const = default;
};

// The sign-in module's record of the same account, field for field.
auth::Tokens to_auth_tokens(const Tokens& tokens);
Tokens from_auth_tokens(auth::Tokens tokens);

// All seven keys in order; an absent optional value is null.
json::Json tokens_to_json(const Tokens& tokens);

// "access_token", "expires_at_ms" and "sub" are required (the first missing one is reported, in that
// order); the optional keys may be missing or null; other keys are skipped.
Result<Tokens> tokens_from_json(const json::Json& value);

// Exactly one JSON object (white space around it allowed); a key given twice is an error.
Result<Tokens> parse_tokens(std::string_view text);

}  // namespace klavora::app
