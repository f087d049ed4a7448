#pragma once
#include "klavora/auth/config.h"
#include "klavora/auth/error.h"
#include "klavora/auth/tokens.h"
#include "klavora/base/result.h"

namespace klavora::auth {

// The refresh grant: POST <issuer>/token with grant_type=refresh_token, the refresh token and the
// client id. What the answer leaves out (refresh token, ID token, subject, e-mail, name) is kept from
// `current`. Without a refresh token nothing is sent ("no refresh token; sign in again"). The caller
// keeps its tokens on failure and asks `is_rejection()` whether the session is gone.
// `now_ms` dates the new expiry.
Result<Tokens, AuthError> refresh(const Config& config, const Tokens& current, std::uint64_t now_ms = unix_now_ms());

}  // namespace klavora::auth
