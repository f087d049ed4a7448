#pragma once
// The upload queue: at most one entry per capture, at most one handed out at a time, the user's own
// requests before background uploads, failed entries waiting for their retry time. Every read or
// change happens with the shared mutex held; changers release it and then wake all waiters.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace klavora::app::queue {

struct Entry {
  std::string id;
  std::uint64_t seq = 0;          // the capture's created_at_ms; larger is newer
  std::uint64_t retry_at_ms = 0;  // 0: at once
  std::uint32_t attempts = 0;
  bool manual = false;
  bool announce = false;
  // The capture's file changed after it was shared (saved over by the annotator): it is uploaded again
  // although it has a link, and the new link replaces the old one.
  bool replace_link = false;
};

struct Queue {
  std::vector<Entry> entries;
  std::optional<Entry> in_flight;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool paused = false;

  std::optional<Entry> take_ready(std::uint64_t now_ms);
  bool enqueue(Entry entry);
  void requeue(Entry entry);
  void remove(const std::string& id);
  std::vector<std::string> clear_backoffs();
  std::vector<std::string> waiting_ids() const;
};

// The mutex and condition variable shared by the producers and the upload worker.
struct Shared {
  std::mutex mutex;
  std::condition_variable wake;
  Queue queue;
};

}  // namespace klavora::app::queue
