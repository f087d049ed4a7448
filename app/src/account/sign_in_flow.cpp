/*
 * Takes an account through sign-in and sign-out. Sign-in starts on the caller's thread, which sets
 * the flag and reads the marker, then waits for the browser on a detached thread that ends in
 * either a notice of failure or `signed_in`. Both directions store the session through
 * `change_session` first, then clear `needs_signin`, release the queue and broadcast, so what
 * follows already works with the new credentials. The signed-out marker links the two: sign-out
 * sets it, and the next sign-in reads it to force a fresh login.
 */
#include "account/sign_in_flow.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "account/account_file.h"
#include "account/credentials.h"
#include "account/remote_captures.h"
#include "account/session_store.h"
#include "core/app.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/auth/random.h"
#include "klavora/auth/sign_in.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/thread.h"
#include "klavora/upload/client.h"
#include "queue/producers.h"
#include "windows/hud.h"
#include "windows/popover.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::account";

// Lets the queue go on: no pause, and every capture waiting for a retry time is ready now.
void redeem_referral(std::string service_url, std::string access_token, std::string claim) {
  // Every failure here ends in a log line; the sign-in neither waits for this result nor depends
  // on it.
  auto client = upload::Client::create(service_url, upload::Auth::bearer(access_token));
  if (!client) {
    log::warn(kTarget, "referral claim not redeemed", {{"error", client.error().text()}});
    return;
  }
  auto claimed = client->claim_referral(claim);
  if (!claimed) {
    log::warn(kTarget, "referral claim not redeemed", {{"error", claimed.error().text()}});
    return;
  }
  log::info(kTarget, "referral claim redeemed", {{"referred", *claimed}});
}

// Runs on the sign-in thread after success. The order matters: the tokens are stored before the
// queue is released and the backlog queued, because uploads need them, and the remote list is
// asked for last with the same account.
void signed_in(App& app, const std::string& service_url, const std::string& claim, Tokens tokens) {
  AppState& state = app.state();
  // The thread gets copies of all three strings, since this frame can end before the request does.
  spawn_detached("", [service_url, token = tokens.access_token, claim] { redeem_referral(service_url, token, claim); });
  // The email is optional while `sub` is always there, so `sub` is the fallback for the greeting.
  const std::string who = tokens.email ? *tokens.email : tokens.sub;
  change_session(
      state,
      [&](std::optional<Tokens>& held) {
        held = tokens;
        return true;
      },
      [&] {
        // Both markers go: the session is live again, and the next sign-in need not force a login.
        mark_session_ended(state.account_path, Marker::absent);
        mark_signed_out(state.account_path, Marker::absent);
      });
  state.needs_signin.store(false);
  release_queue(app);
  change_settings(app, [](Settings& settings) {
    // False means nothing was changed: automatic upload was already on.
    if (settings.auto_upload) return false;
    settings.auto_upload = true;
    return true;
  });
  // Cleared before the broadcast, so the state sent out no longer shows a sign-in under way.
  state.signing_in.store(false);
  state_changed(app);
  // Queued only after automatic upload was switched on; the count goes into both the event and the
  // notice.
  const std::uint64_t queued = enqueue_backlog(app, "signed in");
  track(app, "app_signed_in", json::Json{{"backlog", queued}});
  show_hud_msg(app, "Signed in", signed_in_body(who, queued), std::nullopt, HudProgress::off, kHudNoticeMs);
  refresh_remote(app);
}

void sign_in_thread(App& app, const std::string& service_url, auth::ForceLogin force_login) {
  // One claim per attempt: it travels in the address opened in the browser and is redeemed with
  // the new token after success.
  const std::string claim = auth::new_referral_claim();
  const AuthConfig config = auth_config(app);
  auto opener = [&](const std::string& authorize_url) -> Result<void, auth::AuthError> {
    auto opened = app.shell().open_url(auth::via_site(service_url, claim, authorize_url));
    // An opener failure becomes an auth error, so it can come back through `auth::sign_in` like
    // any other failure.
    if (!opened) return fail(auth::AuthError::message(opened.error()));
    return {};
  };
  auto tokens = auth::sign_in(auth::Config{config.issuer, config.client_id}, std::nullopt, force_login, opener,
                              std::chrono::milliseconds(kSignInWaitMs));
  if (!tokens) {
    AppState& state = app.state();
    // Failure must clear the flag too, or the views would go on showing a sign-in in progress.
    // Tokens, markers and queue are left as they were.
    state.signing_in.store(false);
    state_changed(app);
    const std::string why = tokens.error().text();
    log::warn(kTarget, "sign-in failed", {{"error", why}});
    track(app, "app_sign_in_failed", json::Json::object());
    show_hud_msg(app, "Sign-in failure", why, std::nullopt, HudProgress::off, kHudNoticeMs);
    return;
  }
  signed_in(app, service_url, claim, std::move(*tokens));
}

}  // namespace

void start_sign_in(App& app) {
  AppState& state = app.state();
  hide_popover_window(app);
  track(app, "app_sign_in_started", json::Json::object());
  state.signing_in.store(true);
  state_changed(app);
  const std::string service_url = state.settings.with([](const Settings& s) { return s.service_url; });
  // Read before the thread starts; any state other than present, such as absent, means no forced
  // login.
  const auto force = marker_state(state.account_path, kSignedOutMarker) == Marker::present ? auth::ForceLogin::yes
                                                                                           : auth::ForceLogin::no;
  std::atomic<std::size_t>& running = state.sign_ins_running;
  // Raised before the spawn and lowered as the thread's last step, so zero means no sign-in thread
  // is still using `app`.
  ++running;
  spawn_detached("", [&app, &running, service_url, force] {
    sign_in_thread(app, service_url, force);
    --running;
  });
}

void sign_out(App& app) {
  AppState& state = app.state();
  change_session(
      state,
      [](std::optional<Tokens>& held) {
        held.reset();
        return true;
      },
      [&] {
        // A chosen sign-out is not an ended session, so that marker is cleared while the
        // signed-out one is set.
        mark_session_ended(state.account_path, Marker::absent);
        mark_signed_out(state.account_path, Marker::present);
      });
  // Emptied before the broadcast below, so that the views drop the former account's captures.
  state.remote.set({});
  state.needs_signin.store(false);
  release_queue(app);
  log::info(kTarget, "signed out");
  track(app, "app_signed_out", json::Json::object());
  state_changed(app);
}

// All leading slashes of the path give way to a single one: "//help" becomes the site plus
// "/help", and "/" the site plus "/". A missing or empty path gives the site unchanged. The site
// itself is not trimmed, so it should not end in a slash.
std::string site_page_url(std::string_view site, const std::optional<std::string>& path) {
  std::string url(site);
  if (!path || path->empty()) return url;
  std::string_view rest(*path);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  url += '/';
  url += rest;
  return url;
}

// Keeps the query out of analytics: "/plans?x=1" gives "/plans" and "?x=1" gives "/". Without a
// "?", `find` returns npos and the whole path is kept.
std::string site_path_property(const std::optional<std::string>& path) {
  if (!path || path->empty() || path->front() == '?') return "/";
  return path->substr(0, path->find('?'));
}

Result<void> open_site(App& app, const std::optional<std::string>& path) {
  hide_popover_window(app);
  track(app, "app_site_opened", json::Json{{"path", site_path_property(path)}});
  return app.shell().open_url(site_page_url(app.context().service_origin, path));
}

std::string signed_in_body(std::string_view who, std::uint64_t queued) {
  // With nothing queued the body ends after the name, without a full stop; each upload sentence
  // brings the one that separates it.
  std::string body = "Connected as " + std::string(who);
  if (queued == 1) body += ". Uploading 1 capture in the background.";
  if (queued > 1) body += ". Uploading " + std::to_string(queued) + " captures in the background.";
  return body;
}

std::size_t sign_ins_running(const AppState& state) { return state.sign_ins_running.load(); }

}  // namespace klavora::app
