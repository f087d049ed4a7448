#pragma once
// AppState: the one shared state of the running program. Each mutable part sits behind its own lock
// (Guarded), a few flags are atomics, and the upload queue is a mutex and condition variable shared
// with the upload worker. Locks are taken one at a time; the only nesting is tokens, then plan, while
// the state snapshot is built.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "core/guarded.h"

namespace klavora::app {

struct AppState {
  // Paths fixed at start.
  std::filesystem::path data_dir;
  std::filesystem::path thumbs_dir;
  std::filesystem::path default_movies_dir;
  std::filesystem::path default_pictures_dir;
  std::filesystem::path captures_path;
  std::filesystem::path brands_path;
  std::filesystem::path settings_path;
  std::filesystem::path account_path;

  // Atomic flags.
  std::atomic<bool> camera_on{false};
  std::atomic<bool> trails{true};
  std::atomic<bool> highlight{false};
  std::atomic<bool> hide_notifications{true};
  std::atomic<bool> signing_in{false};
  std::atomic<bool> needs_signin{false};
};

}  // namespace klavora::app
