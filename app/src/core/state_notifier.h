#pragma once
// "The state changed": the one way every feature tells the windows. A change never sends a snapshot
// of its own while another is being built and sent; the sender in progress sends once more after it,
// so a burst of changes costs at most two snapshots and the last one sent always shows the last change.
#include <functional>
#include <mutex>

namespace klavora::app {

class App;

class StateNotifier {
 public:
  // `send` builds and sends one snapshot; it runs on the thread of the change that found no sender
  // at work, with no lock of the notifier held.
  explicit StateNotifier(std::function<void()> send) : send_(std::move(send)) {}
  StateNotifier(const StateNotifier&) = delete;
  StateNotifier& operator=(const StateNotifier&) = delete;

  // Sends a snapshot now, or, while one is being sent, asks that sender for another; returns without
  // waiting in that case.
  void changed();

 private:
  std::function<void()> send_;
  std::mutex mutex_;
  bool sending_ = false;
  bool again_ = false;
};

// Tells the windows that the state changed (through the App's notifier). Call it with no lock held.
void state_changed(App& app);

}  // namespace klavora::app
