/*
 * Changes the held tokens under their lock, then writes the files from a copy, so slow disk work
 * never blocks readers of the tokens.
 */
#include "account/session_store.h"

#include "account/account_file.h"
#include "core/state.h"

namespace klavora::app {

bool change_session(AppState& state, const std::function<bool(std::optional<Tokens>&)>& change,
                    const std::function<void()>& markers) {
  std::optional<Tokens> copy;
  std::uint64_t stamp = 0;
  const bool changed = state.tokens.with([&](std::optional<Tokens>& held) {
    if (!change(held)) return false;
    copy = held;
    // Taken under the same lock as the change, so stamps follow the order of changes.
    stamp = state.account_file.stamp();
    return true;
  });
  if (!changed) return false;
  state.account_file.write(stamp, [&] {
    save_account(state.account_path, copy);
    if (markers) markers();
  });
  return true;
}

}  // namespace klavora::app
