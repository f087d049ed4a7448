/*
 * Sends token requests for both the first sign-in and later refreshes. Every step returns early on
 * failure, so the body is parsed only after the status check has passed.
 */
#include "token_endpoint.h"

#include "klavora/auth/refresh.h"
#include "url.h"

namespace klavora::auth {

Result<TokenResponse, AuthError> post_token_request(const Config& config, const FormPairs& pairs) {
  auto client = http();
  if (!client) return fail(client.error());
  auto answer = client->post_form(without_trailing_slashes(config.issuer) + "/token", form_body(pairs));
  if (!answer) return fail(answer.error());
  auto passed = check(std::move(*answer));
  if (!passed) return fail(passed.error());
  return read_token_response(passed->body);
}

Result<Tokens, AuthError> refresh(const Config& config, const Tokens& current, std::uint64_t now_ms) {
  if (!current.refresh_token) return fail(AuthError::message("no refresh token; sign in again"));
  auto answer = post_token_request(
      config,
      {{"grant_type", "refresh_token"}, {"refresh_token", *current.refresh_token}, {"client_id", config.client_id}});
  if (!answer) return fail(answer.error());
  // Passing the current tokens lets fields the answer omits carry over. No nonce is expected,
  // since a refresh sends none.
  return tokens_from(std::move(*answer), current, std::nullopt, now_ms);
}

}  // namespace klavora::auth
