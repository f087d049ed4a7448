/*
 * Keeps AppState's `remote` list in step with the service and answers questions about it. A
 * refresh fetches without a lock, then compares and replaces the list under its lock, and
 * broadcasts only if something changed. The copy and open actions never ask the service: they look
 * the id up in the held list, so an id dropped by a later refresh becomes unknown.
 */
#include "account/remote_captures.h"

#include <atomic>
#include <exception>

#include "account/service_access.h"
#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/thread.h"
#include "library/web_link.h"
#include "windows/popover.h"

namespace klavora::app {
namespace {

constexpr std::string_view kTarget = "klavora_desktop_lib::remote";

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The cached capture's share link, when it is a web address: the service's answer never sends a file
// path or a script address to the browser or the clipboard.
Result<std::string> remote_web_link(App& app, std::string_view id) {
  auto link = remote_url(app, id);
  if (!link) return fail(link.error());
  if (!library::is_web_link(*link)) return fail(std::string(kRemoteNotAWebLink));
  return link;
}

json::Json remote_kind() { return json::Json{{"kind", "remote"}}; }

// Gives the front end JSON null for success, since a command has to answer with a value.
Result<Json> null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace

void refresh_remote_blocking(App& app) {
  auto token = account_token(app);
  if (!token) return;
  const std::string service_url = service_url_setting(app);
  auto client = account_client(service_url, std::move(*token));
  if (!client) {
    log::warn(kTarget, "history from the service", {{"error", client.error()}});
    return;
  }
  auto grabs = client->grabs(kRemoteListLimit);
  if (!grabs) {
    log::warn(kTarget, "history from the service", {{"error", grabs.error().text()}});
    return;
  }
  // What was asked for and no more: a service that lists more would swell every state event and page.
  if (grabs->size() > kRemoteListLimit) grabs->resize(kRemoteListLimit);
  // The same list again (every opening of the popover asks) changes nothing the views show.
  const bool changed = app.state().remote.with([&](std::vector<upload::RemoteGrab>& held) {
    // The comparison covers the order too: the same captures listed differently count as a change.
    if (held == *grabs) return false;
    held = std::move(*grabs);
    return true;
  });
  // Broadcast only after `with` has returned, so the list's lock is not held while the state goes
  // out.
  if (changed) state_changed(app);
}

void refresh_remote(App& app) {
  std::atomic<std::size_t>& running = app.state().remote_refreshes_running;
  // Counted before the thread exists, so a caller that reads the count right after this call
  // already sees the refresh.
  ++running;
  try {
    spawn_detached("", [&app, &running] {
      refresh_remote_blocking(app);
      --running;
    });
  } catch (const std::exception& e) {
    // The thread never started and so cannot lower the count; it is taken back here.
    --running;
    log::warn(kTarget, "history refresh not started", {{"error", e.what()}});
  }
}

std::size_t remote_refreshes_running(const AppState& state) { return state.remote_refreshes_running.load(); }

std::vector<upload::RemoteGrab> remote_only(const std::vector<upload::RemoteGrab>& cached,
                                            const std::vector<CaptureItem>& local) {
  std::vector<upload::RemoteGrab> out;
  for (const auto& grab : cached) {
    // The leading "/b/" makes the whole last segment match: id "7f3" is found in a link ending
    // "/b/7f3", but not in one ending "/b/a7f3" or "/b/7f3?x=1".
    const std::string tail = "/b/" + grab.id;
    bool linked = false;
    for (const auto& item : local)
      if (item.share_url && ends_with(*item.share_url, tail)) {
        linked = true;
        break;
      }
    if (!linked) out.push_back(grab);
  }
  return out;
}

Result<std::string> remote_url(App& app, std::string_view id) {
  // Returns a copy of the link, so nothing points into the list once the lock is let go and a
  // refresh may replace it.
  auto url = app.state().remote.with([&](const std::vector<upload::RemoteGrab>& cached) -> std::optional<std::string> {
    for (const auto& grab : cached)
      if (grab.id == id) return grab.share_url;
    return std::nullopt;
  });
  if (!url) return fail(std::string(kUnknownRemote));
  return std::move(*url);
}

Result<void> copy_remote_link(App& app, std::string_view id) {
  auto link = remote_web_link(app, id);
  if (!link) return fail(link.error());
  // Reached only with an accepted link, so a refused one is neither counted nor put on the
  // clipboard.
  track(app, "app_link_copied", remote_kind());
  copy_text(app, std::move(*link));
  return ok();
}

Result<void> open_remote_link(App& app, std::string_view id) {
  auto link = remote_web_link(app, id);
  if (!link) return fail(link.error());
  // An unknown id or a refused link returns above and leaves the popover open. The event is sent
  // before the opener runs, so it counts attempts, not pages that opened.
  hide_popover_window(app);
  track(app, "app_share_page_opened", remote_kind());
  return app.shell().open_url(*link);
}

Result<Json> copy_remote_link_command(App& app, const Args& args) {
  return null_or_error(copy_remote_link(app, args.text("id")));
}

Result<Json> open_remote_link_command(App& app, const Args& args) {
  return null_or_error(open_remote_link(app, args.text("id")));
}

}  // namespace klavora::app
