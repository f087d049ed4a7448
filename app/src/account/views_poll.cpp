/*
 * Runs one round of the views poll: it loads the stored record, asks the service what changed
 * since then, filters the answer down to sessions not handled before, saves the advanced record
 * and then shows the notices. The early returns leave the record untouched, so the next poll asks
 * again from the same point. The views_poll lock in AppState covers the whole round, from reading
 * the record to the last notice.
 */
#include "account/views_poll.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "account/service_access.h"
#include "account/watched_state.h"
#include "core/app.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr std::string_view kTarget = "klavora_desktop_lib::watched";

// A missing value and one holding only blanks both come out empty, so view_notice needs a single
// empty() test before it falls back.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(text::trim(*text)) : std::string();
}

// The sessions worth a notice: far enough into the capture and not handled before (nor twice in
// this answer), oldest update first.
std::vector<upload::WatchSession> fresh_sessions(const std::vector<upload::WatchSession>& sessions,
                                                 const WatchedSeen& seen) {
  // One set catches both kinds of repeat: it starts with the stored keys and grows with each
  // accepted session, so insert() reports false for either.
  std::unordered_set<std::string> known(seen.notified.begin(), seen.notified.end());
  std::vector<upload::WatchSession> fresh;
  for (const auto& session : sessions) {
    // Tested before the key is inserted, so a session at 9 percent stays unknown and can still be
    // announced when a later answer has it at 10 or more.
    if (session.watched_pct < kViewThresholdPct) continue;
    if (!known.insert(session_key(session)).second) continue;
    fresh.push_back(session);
  }
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const auto& a, const auto& b) { return a.updated_at < b.updated_at; });
  return fresh;
}

}  // namespace

ViewNotice view_notice(const upload::WatchSession& session) {
  std::string who = trimmed(session.viewer_name);
  if (who.empty()) who = trimmed(session.place);
  if (who.empty()) who = "Someone";
  std::string body = std::to_string(session.watched_pct) + "% so far";
  if (std::string brand = trimmed(session.quib_name); !brand.empty()) body += " \u00b7 " + brand;
  return ViewNotice{who + " watched " + session.title, std::move(body)};
}

std::vector<ViewNotice> view_notices(const std::vector<upload::WatchSession>& fresh) {
  std::vector<ViewNotice> notices;
  for (std::size_t i = 0; i < fresh.size() && i < kMaxViewNotices; ++i) notices.push_back(view_notice(fresh[i]));
  // With 7 fresh sessions the loop makes 5 notices and this adds "2 more recordings were watched";
  // with 6 it uses the singular text.
  if (fresh.size() > kMaxViewNotices) {
    std::size_t left = fresh.size() - kMaxViewNotices;
    notices.push_back({"More views", left == 1 ? std::string("1 more recording was watched")
                                               : std::to_string(left) + " more recordings were watched"});
  }
  return notices;
}

void watched_poll_once(App& app, const ViewsPollOptions& options) {
  AppState* state = app.try_state();
  if (!state) return;
  bool signed_in = state->tokens.with([](const auto& tokens) { return tokens.has_value(); });
  if (!signed_in) return;
  bool notify_views = state->settings.with([](const Settings& s) { return s.notify_views; });
  if (!notify_views) return;

  // One poll at a time: two overlapping polls would read the same watched.json and announce the same
  // viewers twice.
  std::unique_lock one_at_a_time(state->views_poll, std::try_to_lock);
  if (!one_at_a_time.owns_lock()) {
    log::debug(kTarget, "watched poll already running");
    return;
  }

  const auto path = watched_path(*state);
  std::optional<WatchedSeen> stored = read_watched(path);
  // A file that exists but cannot be read or decoded also counts as a first run: the request
  // starts from since_ms 0, and old views are recorded rather than announced in a burst.
  const bool first_run = !stored;
  WatchedSeen seen = stored.value_or(WatchedSeen{});

  const std::string service_url = service_url_setting(app);
  auto token = account_token(app);
  if (!token) return;  // a client key alone does not poll
  auto client = account_client(service_url, std::move(*token));
  if (!client) {
    log::warn(kTarget, "watched poll", {{"error", client.error()}});
    return;
  }
  auto sessions = client->activity(seen.since_ms);
  if (!sessions) {
    log::warn(kTarget, "watched poll", {{"error", sessions.error().text()}});
    return;
  }

  std::vector<upload::WatchSession> fresh = fresh_sessions(*sessions, seen);
  // Takes in every returned session, also those below the threshold, and never moves backwards:
  // from 1000, sessions updated at 900 and 1500 give 1500.
  for (const auto& session : *sessions) seen.since_ms = std::max(seen.since_ms, session.updated_at);
  std::vector<std::string> keys;
  keys.reserve(fresh.size());
  for (const auto& session : fresh) keys.push_back(session_key(session));
  remember_sessions(seen, keys);
  // Saved before the first notice because the notices take time; if the program ends between two
  // of them, the rest are lost rather than shown again after a restart.
  save_watched(path, seen);

  if (first_run) {
    log::info(kTarget, "watched poll: first run, nothing announced", {{"sessions", sessions->size()}});
    return;
  }
  if (fresh.empty()) return;

  auto notices = view_notices(fresh);
  for (std::size_t i = 0; i < notices.size(); ++i) {
    // Sleeps with the poll lock still held, so a poll starting meanwhile gives up. At the default
    // gap, six notices hold the thread for 5 x 3.6 = 18 seconds.
    if (i > 0) std::this_thread::sleep_for(options.notice_gap);
    show_hud_msg(app, std::move(notices[i].title), std::move(notices[i].body), std::nullopt, HudProgress::off,
                 kViewNoticeMs);
  }
  track(app, "app_views_notified", json::Json{{"count", fresh.size()}});
  log::info(kTarget, "watched poll", {{"announced", fresh.size()}});
}

void spawn_watched_poll(App& app, Pacing pacing, ViewsPollOptions options) {
  // The loop keeps a reference to app, which must outlive it, but its own copy of options.
  app.state().background_loops.spawn(pacing, [&app, options] { watched_poll_once(app, options); });
}

}  // namespace klavora::app
