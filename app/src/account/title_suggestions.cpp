/*
 * Picks candidates from the library under its lock, then asks the service about them one by one
 * with no lock held, and writes each ready suggestion back by capture id. A stored suggestion
 * removes the capture from later picks, while a transcript that failed or is not ready leaves it
 * eligible for the next call.
 */
#include "account/title_suggestions.h"

#include <utility>

#include "account/service_access.h"
#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "library/file_names.h"
#include "library/library_ops.h"
#include "library/service_calls.h"

namespace klavora::app {
namespace {

constexpr std::string_view kTarget = "klavora_desktop_lib::heartbeat";

// Stores the suggestion on the capture with this id, when it is still in the library.
bool store_suggestion(App& app, const std::string& id, const std::string& suggestion) {
  return library::change_items(app, [&](std::vector<CaptureItem>& items) {
    for (auto& item : items) {
      // Found again by id, because the list may have been changed or reordered while the request
      // ran.
      if (item.id != id) continue;
      item.title_suggestion = suggestion;
      return true;
    }
    return false;  // deleted meanwhile: nothing changed, nothing written
  });
}

}  // namespace

std::vector<TitleCandidate> title_candidates(const std::vector<CaptureItem>& items) {
  std::vector<TitleCandidate> candidates;
  for (const auto& item : items) {
    // Counts accepted candidates, not captures looked at, so skipped ones use up no place.
    if (candidates.size() >= kMaxTitleCandidates) break;
    if (item.kind != CaptureKind::video || item.title_suggestion) continue;
    if (!library::has_default_title(item.file_name)) continue;
    auto grab = library::grab_id_of(item);
    // Without a grab id there is nothing to ask the service about, so an unshared recording is
    // passed over.
    if (!grab) continue;
    candidates.push_back({item.id, std::move(*grab)});
  }
  return candidates;
}

void refresh_title_suggestions(App& app) {
  AppState& state = app.state();
  // Copies out just the ids, so the lock is free before the first request.
  auto candidates = state.items.with([](const std::vector<CaptureItem>& items) { return title_candidates(items); });
  // Comes before the token lookup, which may renew the token: with no candidates, no such work is
  // done.
  if (candidates.empty()) return;

  const std::string service_url = service_url_setting(app);
  auto token = account_token(app);
  if (!token) return;  // only the account's own token asks for transcripts
  auto client = account_client(service_url, std::move(*token));
  if (!client) {
    log::warn(kTarget, "title suggestions: no client", {{"error", client.error()}});
    return;
  }

  std::size_t found = 0;
  for (const auto& candidate : candidates) {
    auto transcript = client->transcript(candidate.grab_id);
    if (!transcript) {
      log::warn(kTarget, "transcript not read", {{"id", candidate.id}, {"error", transcript.error().text()}});
      // One failed transcript does not stop the remaining candidates.
      continue;
    }
    if (!*transcript) continue;  // the service has none yet
    const upload::Transcript& t = **transcript;
    if (t.status != "ready" || !t.title_suggestion) continue;
    std::string suggestion(text::trim(*t.title_suggestion));
    // An empty suggestion must not be stored: it would count as present in `title_candidates`, and
    // the capture would never be asked about again.
    if (suggestion.empty()) continue;
    // The capture was deleted meanwhile, so it is neither broadcast nor counted.
    if (!store_suggestion(app, candidate.id, suggestion)) continue;
    state_changed(app);
    ++found;
  }
  if (found == 0) return;
  log::info(kTarget, "title suggestions", {{"found", found}});
  state_changed(app);
}

}  // namespace klavora::app
