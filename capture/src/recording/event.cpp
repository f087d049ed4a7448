/*
 * Implements the event channel between a segment's recorder and the session, along with the debug
 * form of its events. Senders and receiver share one ChannelState, and its mutex guards the queue,
 * the sender count, the receiver flag and the watcher. An event goes into the queue, wakes a
 * waiting receiver and is then shown to the watcher, which does not consume it. Destroying the
 * last sender wakes the receiver too, so it can tell a finished channel from a slow one.
 */
#include "recording/event.h"

#include "debug_text.h"

namespace klavora::capture::recording {
std::string debug(const Event& event) {
  struct Visitor {
    std::string operator()(const Started&) const { return "Started"; }
    std::string operator()(const Failed& e) const { return "Failed(" + debug_quoted(e.text) + ")"; }
    std::string operator()(const Finished&) const { return "Finished"; }
    std::string operator()(const StreamStopped& e) const {
      return e.reason ? "StreamStopped(Some(" + debug_quoted(*e.reason) + "))" : "StreamStopped(None)";
    }
    std::string operator()(const StreamError& e) const { return "StreamError(" + debug_quoted(e.text) + ")"; }
  };
  return std::visit(Visitor{}, event);
}

EventSender::EventSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Delegates to the counting constructor, so the copy is registered as another sender.
EventSender::EventSender(const EventSender& other) : EventSender(other.state_) {}

// Takes over the other sender's place in the count, which therefore stays unchanged; the emptied
// sender's destructor does nothing.
EventSender::EventSender(EventSender&& other) noexcept : state_(std::move(other.state_)) {}

// The argument is already a separate sender, so assigning a sender to itself cannot bring the
// count to zero.
EventSender& EventSender::operator=(EventSender other) noexcept {
  reset();
  state_ = std::move(other.state_);
  return *this;
}

EventSender::~EventSender() { reset(); }

void EventSender::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // Notified while state_ still keeps the condition variable alive.
  state_->ready.notify_all();
  state_.reset();
}

bool EventSender::send(Event event) const {
  if (!state_) return false;
  std::function<void(const Event&)> watcher;
  std::optional<Event> copy;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    watcher = state_->watcher;
    // The original is moved into the queue, where the receiver may take it at once, so the watcher
    // needs its own copy.
    if (watcher) copy = event;
    state_->queue.push_back(std::move(event));
  }
  state_->ready.notify_all();
  if (watcher) watcher(*copy);
  return true;
}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    // Closes the old channel first, so its senders get false from then on.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

// Drops waiting events and the watcher. A send that copied the watcher before this can still call
// it afterwards.
void EventReceiver::close() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
  state_->watcher = nullptr;
}

void EventReceiver::watch(std::function<void(const Event&)> watcher) {
  if (!state_ || !watcher) return;
  std::deque<Event> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->watcher = watcher;
    // Taken under the same lock that installs the watcher, so an event is either in this copy or
    // announced by its send, not both. The two can overlap on different threads, so the order is
    // not guaranteed.
    waiting = state_->queue;
  }
  for (const Event& event : waiting) watcher(event);
}

EventReceiver::Received EventReceiver::receive_until(std::chrono::steady_clock::time_point deadline) {
  if (!state_) return {Outcome::disconnected, std::nullopt};
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
  // The queue is checked before the sender count, so events left by departed senders are still
  // delivered, even when the deadline has passed.
  if (!state_->queue.empty()) {
    Event event = std::move(state_->queue.front());
    state_->queue.pop_front();
    return {Outcome::event, std::move(event)};
  }
  if (state_->senders == 0) return {Outcome::disconnected, std::nullopt};
  return {Outcome::timed_out, std::nullopt};
}

// An empty result does not tell an idle channel from a disconnected one.
std::optional<Event> EventReceiver::try_receive() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  Event event = std::move(state_->queue.front());
  state_->queue.pop_front();
  return event;
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  // Counted before the receiver exists, so the receiver does not see a channel without senders at
  // the start.
  EventSender sender(state);
  return {std::move(sender), EventReceiver(std::move(state))};
}

}  // namespace klavora::capture::recording
