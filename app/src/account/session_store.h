#pragma once
// The account session's one writer: every change of the `tokens` held in the application state goes
// through here. The change runs under the `tokens` lock, held only for it and for the copy; account.json
// (and the marker files that go with the change) are written after the lock is let go, in stamp order:
// the files of an older change never replace those of a newer one.
#include <functional>
#include <optional>

#include "account/tokens.h"

namespace klavora::app {

struct AppState;

// Runs `change` on the held tokens; when it answers true, writes account.json from what it left and
// then runs `markers` (the marker files of this change). Answers what `change` answered.
bool change_session(AppState& state, const std::function<bool(std::optional<Tokens>&)>& change,
                    const std::function<void()>& markers = {});

}  // namespace klavora::app
