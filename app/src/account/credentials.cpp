/*
 * Hands out the credential for a service call and ends the session when it can no longer be
 * renewed. pass_auth asks account_bearer for a token and turns to the client key only when there
 * is no account. account_bearer returns the held token while it is fresh; otherwise it refreshes
 * under one lock and stores the result only if the session is still the one it started from. A
 * refused refresh drops the tokens and pauses the queue, whereas other failures leave the session
 * alone for a later try.
 */
#include "account/credentials.h"

#include <chrono>
#include <mutex>

#include "account/account_file.h"
#include "account/session_store.h"
#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/auth/refresh.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "queue/producers.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::account";

// Kinds other than status and message become http, which is_rejection never treats as the end of a
// session.
RefreshError refresh_error(const auth::AuthError& e) {
  switch (e.kind) {
    case auth::AuthError::Kind::status: return {RefreshError::Kind::status, e.status, e.text()};
    case auth::AuthError::Kind::message: return {RefreshError::Kind::message, 0, e.text()};
    default: return {RefreshError::Kind::http, 0, e.text()};
  }
}

// Forgets the tokens (only `expected` ones when given) and, when there were tokens, deletes
// account.json and writes "session-ended" (after the lock, in order with every other session change). Answers false
// when `expected` was given and the held session is another one (or none): nothing is touched then.
bool drop_tokens(AppState& state, const Tokens* expected) {
  // Set inside the change, where the held tokens are compared, so the answer belongs to that same
  // moment. It is also true when nothing was expected and nothing was held, although no change is
  // made then.
  bool matched = false;
  change_session(
      state,
      [&](std::optional<Tokens>& held) {
        if (expected && (!held || *held != *expected)) return false;
        matched = true;
        if (!held) return false;  // nothing to forget
        held.reset();
        return true;
      },
      [&] { mark_session_ended(state.account_path, Marker::present); });
  return matched;
}

void after_session_end(App& app, std::string_view why) {
  AppState& state = app.state();
  // The exchange sets the flag and reads its old value in one step, so of two overlapping calls
  // only one sees false and shows the notice. Handing out a token clears the flag, and a later
  // session end shows the notice again.
  bool was_needed = state.needs_signin.exchange(true);
  pause_queue_for_signin(app);
  repaint_waiting(app);
  log::warn(kTarget, "upload session is dead; the queue is paused until sign-in", {{"why", why}});
  state_changed(app);
  if (!was_needed)
    show_hud_msg(app, "Signed out", "Sign in again to keep sharing.", std::nullopt, HudProgress::off, kHudNoticeMs);
}

// What a caller gets when the session changed under it: the token of the session held now.
Result<std::string, BearerFailure> current_token(AppState& state) {
  auto held = state.tokens.get();
  if (!held) return fail(BearerFailure::no_account);
  state.needs_signin.store(false);
  return held->access_token;
}

}  // namespace

AuthConfig auth_config(App& app) {
  std::string issuer = app.context().signin_issuer;
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  return {std::move(issuer), app.context().signin_client_id};
}

bool RefreshError::is_rejection() const {
  switch (kind) {
    // Other statuses, such as 500 or 429, say nothing final about the refresh token, so the
    // session survives them.
    case Kind::status: return status == 400 || status == 401;
    // This depends on the wording of the error text: if that beginning changes, a missing refresh
    // token no longer ends the session.
    case Kind::message: return text.starts_with("no refresh token");
    case Kind::http: return false;
  }
  return false;
}

bool needs_refresh(const Tokens& tokens, std::uint64_t now_ms, std::uint64_t margin_ms) {
  // With an expiry at 1,000,000 and a margin of 60,000, the token counts as due from 940,000 on;
  // at 939,999 it is still used. Adding the margin to the time avoids subtracting from a small
  // unsigned expiry, which would wrap around.
  return now_ms + margin_ms >= tokens.expires_at_ms;
}

Result<Tokens, RefreshError> refresh_tokens(const AuthConfig& config, const Tokens& current, std::uint64_t now_ms) {
  auto refreshed = auth::refresh(auth::Config{config.issuer, config.client_id}, current, now_ms);
  if (!refreshed) return fail(refresh_error(refreshed.error()));
  return std::move(*refreshed);
}

Result<std::string, BearerFailure> account_bearer(App& app, ForceRefresh force) {
  AppState& state = app.state();
  // This copy marks the session the call started from; the later comparisons use it to notice a
  // change.
  auto held = state.tokens.get();
  if (!held) return fail(BearerFailure::no_account);
  if (force == ForceRefresh::no && !needs_refresh(*held, now_ms())) {
    state.needs_signin.store(false);
    return held->access_token;
  }

  // The lock stays held through the network request and, after a refusal, through the session-end
  // steps.
  std::lock_guard serial(state.token_refresh);  // one refresh at a time
  // While this caller waited, another one may have refreshed, or the user may have signed out or in.
  auto current = state.tokens.get();
  if (!current) return fail(BearerFailure::no_account);
  // Different tokens mean another caller refreshed or the user signed in again. If they are fresh
  // they are used without a request, even for a forced call; if they are due too, they become the
  // session to refresh.
  if (*current != *held) {
    if (!needs_refresh(*current, now_ms())) {
      state.needs_signin.store(false);
      return current->access_token;
    }
    held = current;
  }

  auto refreshed = refresh_tokens(auth_config(app), *held, now_ms());
  if (refreshed) {
    bool stored = change_session(state, [&](std::optional<Tokens>& tokens) {
      // The comparison runs inside the change itself, so a sign-out or a new sign-in during the
      // request cannot slip in between check and store.
      if (!tokens || *tokens != *held) return false;
      tokens = *refreshed;
      return true;
    });
    // A session that changed while the request ran keeps its own tokens.
    if (!stored) return current_token(state);
    state.needs_signin.store(false);
    return refreshed->access_token;
  }

  if (refreshed.error().is_rejection()) {
    log::warn(kTarget, "token refresh refused", {{"error", refreshed.error().text}});
    // Only the refused tokens are dropped. If the session has been replaced meanwhile, the refusal
    // does not concern it and the caller gets the new session's token.
    if (!drop_tokens(state, &*held)) return current_token(state);
    after_session_end(app, "the sign-in service refused the refresh");
    return fail(BearerFailure::rejected);
  }
  log::warn(kTarget, "token refresh failed, will retry", {{"error", refreshed.error().text}});
  return fail(BearerFailure::unreachable);
}

std::optional<upload::Auth> PassAuthOutcome::auth() const {
  if (const auto* b = std::get_if<Bearer>(&value)) return upload::Auth::bearer(b->token);
  if (const auto* k = std::get_if<ClientKey>(&value)) return upload::Auth::client_key(k->key);
  return std::nullopt;
}

PassAuthOutcome pass_auth(App& app) {
  std::string key =
      app.state().settings.with([](const Settings& s) { return std::string(text::trim(s.client_token)); });
  auto token = account_bearer(app, ForceRefresh::no);
  if (token) return {PassAuthOutcome::Bearer{std::move(*token)}};
  switch (token.error()) {
    // A failed refresh does not fall through to the client key, since a signed-in user's uploads
    // would then become anonymous.
    case BearerFailure::rejected: return {PassAuthOutcome::Rejected{}};
    case BearerFailure::unreachable: return {PassAuthOutcome::Unreachable{}};
    case BearerFailure::no_account: break;
  }
  if (!key.empty()) return {PassAuthOutcome::ClientKey{std::move(key)}};
  return {PassAuthOutcome::NoCredentials{}};
}

// Passing no expected tokens drops whichever session is held. The steps after it run even when
// there was none, so the queue is paused either way.
void session_died(App& app, std::string_view why) {
  (void)drop_tokens(app.state(), nullptr);
  after_session_end(app, why);
}

}  // namespace klavora::app
