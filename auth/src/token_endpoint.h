#pragma once
// One form POST to the sign-in service's token endpoint, read as a token answer.
#include "klavora/auth/config.h"
#include "klavora/auth/error.h"
#include "klavora/auth/http.h"
#include "klavora/auth/tokens.h"
#include "klavora/base/result.h"

namespace klavora::auth {

// POST <issuer without trailing "/">/token with `pairs` as the form body, through a new client:
// a client or transport failure and an unreadable answer are `http` errors, a status outside
// 200-299 a `status` error.
Result<TokenResponse, AuthError> post_token_request(const Config& config, const FormPairs& pairs);

}  // namespace klavora::auth
