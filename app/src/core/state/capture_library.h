#pragma once
// What the capture library keeps beside the `items` list of the application state: the one writer of
// captures.json, the "on disk" marks the snapshot shows, and the clock of new capture ids. Only the
// library's own routines (library/library_ops.h) use it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/background_refresh.h"
#include "core/background_writes.h"
#include "core/guarded.h"
#include "core/state/capture_item.h"
#include "core/state_file.h"
#include "core/unsaved_file.h"

namespace klavora::app::library {

// Whether each capture's file still has metadata, as last looked at: at load, when the library
// changes an item, and in the background while the state is being looked at (at most every 2 s).
class DiskMarks {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{2000};

  std::optional<bool> find(const std::filesystem::path& path) const {
    return marks_.with([&](const std::map<std::string, bool>& m) -> std::optional<bool> {
      auto it = m.find(path.native());
      if (it == m.end()) return std::nullopt;
      return it->second;
    });
  }
  void set(const std::filesystem::path& path, bool present) {
    marks_.with([&](std::map<std::string, bool>& m) { m[path.native()] = present; });
  }
  // Keeps a whole reading; answers whether any mark differs from before.
  bool replace(std::map<std::string, bool> reading) {
    return marks_.with([&](std::map<std::string, bool>& m) {
      const bool changed = m != reading;
      m = std::move(reading);
      return changed;
    });
  }
  RefreshGate& gate() { return gate_; }

 private:
  Guarded<std::map<std::string, bool>> marks_;
  RefreshGate gate_{kMinInterval};
};

struct CaptureLibrary {
  StateFileWriter index_writer;  // captures.json
  // Whether captures.json holds the list as it is in memory: set by a failed write, cleared by the
  // next one that succeeds; its timer writes the list again meanwhile.
  UnsavedFile index_unsaved;
  // An unreadable captures.json that could not be moved aside at load: the next write moves it first.
  // Set at start-up, then used only inside the index writer's turn.
  bool set_aside_first = false;
  // Entries the 50-item limit took out of the list and that are not yet in captures-set-aside.jsonl.
  // Filled under the `items` lock; the index writer appends them before it writes captures.json and
  // keeps them here while that fails (captures.json then keeps them too).
  Guarded<std::vector<CaptureItem>> to_set_aside;
  DiskMarks on_disk;
  // The last creation time handed out by claim_capture_file; one claim at a time.
  std::mutex claim_mutex;
  std::uint64_t last_claim_ms = 0;
  // Threads making thumbnails (library/thumbnails), counted until their last use of the App.
  BackgroundWrites thumb_writes;
};

}  // namespace klavora::app::library
