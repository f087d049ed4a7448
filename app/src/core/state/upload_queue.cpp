/*
 * Decides which upload runs next and keeps the counters. An entry enters through enqueue, moves to
 * `in_flight` in take_ready, and may come back through requeue; nothing more is handed out until
 * `in_flight` is cleared.
 */
#include "core/state/upload_queue.h"

#include <algorithm>

namespace klavora::app::queue {

std::optional<Entry> Queue::take_ready(std::uint64_t now_ms) {
  if (paused || in_flight || entries.empty()) return std::nullopt;
  std::optional<size_t> best;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Entries still backing off are passed over; among the rest, a manual one with seq 5 beats a
    // background one with seq 9.
    if (e.retry_at_ms > now_ms) continue;
    // Greatest (manual, seq) wins; on a tie the later entry in the list.
    if (!best || std::pair(e.manual, e.seq) >= std::pair(entries[*best].manual, entries[*best].seq)) best = i;
  }
  if (!best) return std::nullopt;
  Entry chosen = entries[*best];
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*best));
  in_flight = chosen;
  return chosen;
}

// True means a new entry was added or a manual request revived a waiting one by dropping its
// backoff. A background duplicate answers false, yet its replace_link still sticks.
bool Queue::enqueue(Entry entry) {
  if (in_flight && in_flight->id == entry.id) return false;
  for (auto& e : entries) {
    if (e.id != entry.id) continue;
    e.replace_link = e.replace_link || entry.replace_link;
    if (!entry.manual) return false;
    e.manual = true;
    e.announce = true;
    e.attempts = 0;
    e.retry_at_ms = 0;
    return true;
  }
  entries.push_back(std::move(entry));
  ++total;
  return true;
}

// Leaves `total` alone, since enqueue already counted this entry.
void Queue::requeue(Entry entry) {
  if (in_flight && in_flight->id == entry.id) in_flight.reset();
  for (const auto& e : entries)
    if (e.id == entry.id) return;
  entries.push_back(std::move(entry));
}

void Queue::remove(const std::string& id) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; }),
                entries.end());
  // The test keeps the unsigned count from wrapping below zero. Once nothing waits or runs, both
  // counters restart for the next batch.
  if (total > 0) --total;
  if (entries.empty() && !in_flight) {
    total = 0;
    done = 0;
  }
}

std::vector<std::string> Queue::clear_backoffs() {
  std::vector<std::string> ids;
  for (auto& e : entries)
    if (e.retry_at_ms != 0) {
      e.retry_at_ms = 0;
      ids.push_back(e.id);
    }
  return ids;
}

std::vector<std::string> Queue::waiting_ids() const {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

}  // namespace klavora::app::queue
