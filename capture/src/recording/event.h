#pragma once
// What a segment's recorder reports while it starts, runs and ends, and the channel that carries it to the
// session. The recorder's threads only send; the session reads the channel when it starts or finishes a
// segment, so events that arrive while a segment records wait there until then.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace klavora::capture::recording {

// The file is being written; `first_frame` is when its first picture was due (its time 0).
struct Started {
  std::optional<std::chrono::steady_clock::time_point> first_frame;
};
struct Failed {
  std::string text;
};                   // the writer failed
struct Finished {};  // the file is complete
struct StreamStopped {
  std::optional<std::string> reason;
};  // the capture stopped by itself
struct StreamError {
  std::string text;
};  // the capture reported an error

using Event = std::variant<Started, Failed, Finished, StreamStopped, StreamError>;

// The variant name with its payload in parentheses ("Started", "Failed(\"disk full\")",
// "StreamStopped(None)", "StreamStopped(Some(\"window closed\"))").
std::string debug(const Event& event);

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> queue;
  int senders = 0;
  bool receiver_gone = false;
  std::function<void(const Event&)> watcher;  // told of each event as it is sent
};
}  // namespace detail

// One sending end. Copies are further sending ends; the channel counts them, so the receiver learns when
// every sending end is gone.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<detail::ChannelState> state);
  EventSender(const EventSender& other);
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(EventSender other) noexcept;
  ~EventSender();

  // False when the receiving end is gone (or this sender is empty); the event is then dropped.
  bool send(Event event) const;
  // Drops this sending end now.
  void reset();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class EventReceiver {
 public:
  enum class Outcome { event, timed_out, disconnected };
  struct Received {
    Outcome outcome = Outcome::timed_out;
    std::optional<Event> event;
  };

  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // The next event; waits until `deadline`. `disconnected` once the queue is empty and every sending end
  // is gone.
  Received receive_until(std::chrono::steady_clock::time_point deadline);
  // The next event when one is waiting, without waiting.
  std::optional<Event> try_receive();
  // From now on `watcher` is told of every event as it is sent (on the sender's thread, no lock held),
  // and at once of those already waiting; the events stay in the channel for the receiver all the same.
  // It must not use the channel, and what it captures must outlive every sending end.
  void watch(std::function<void(const Event&)> watcher);

 private:
  void close();
  std::shared_ptr<detail::ChannelState> state_;
};

// A new unbounded channel: its first sending end and its receiving end.
std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace klavora::capture::recording
