#pragma once
// The signed-in account as stored in account.json: the JSON forms of `Tokens` (core/state/account.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/account.h"
#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"

namespace klavora::app {

// All seven keys in order; an absent optional value is null.
json::Json tokens_to_json(const Tokens& tokens);

// "access_token", "expires_at_ms" and "sub" are required (the first missing one is reported, in that
// order); the optional keys may be missing or null; other keys are skipped.
Result<Tokens> tokens_from_json(const json::Json& value);

// Exactly one JSON object (white space around it allowed); a key given twice is an error.
Result<Tokens> parse_tokens(std::string_view text);

}  // namespace klavora::app
