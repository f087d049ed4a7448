#pragma once
// Title suggestions: after a recording was shared, the service transcribes it and may propose a
// title. Up to five shared recordings that still carry their generated default name and have no
// suggestion yet are asked about, and a ready suggestion is stored on the capture (and in
// captures.json), where the front end offers it to the user.
#include <cstddef>
#include <string>
#include <vector>

#include "core/state/capture_item.h"

namespace klavora::app {

class App;

inline constexpr std::size_t kMaxTitleCandidates = 5;

struct TitleCandidate {
  std::string id;       // the capture's id in the library
  std::string grab_id;  // its id on the service
  bool operator==(const TitleCandidate&) const = default;
};

// The first five captures, in library order, that are recordings without a suggestion, still named
// by default and shared (a grab id can be read from their link).
std::vector<TitleCandidate> title_candidates(const std::vector<CaptureItem>& items);

// Asks the service for the transcripts of the candidates (one request at a time, only with the
// account's own token) and stores every ready suggestion, trimmed. Failures are logged per capture
// ("transcript not read" {id, error}); nothing is retried.
void refresh_title_suggestions(App& app);

}  // namespace klavora::app
