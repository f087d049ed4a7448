/*
 * Sends usage events without holding up or failing the caller. track checks the sharing setting,
 * cleans the event, builds its body and queues it; one background thread, started by the first
 * queued event, takes bodies in order and posts them. daily_active goes through track at most once
 * for a stored day. Events live only in memory, so those still queued when the object is destroyed
 * are dropped.
 */
#include "core/analytics.h"

#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <random>
#include <deque>
#include <system_error>

#include "core/analytics_event.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/text.h"
#include "klavora/base/thread.h"

namespace klavora::app::analytics {

using json::Json;

// The queue between callers and the sender thread. The thread keeps its own reference, so it never
// touches the `Analytics` object.
struct Analytics::Channel {
  // Guards texts and closed. The endpoint and poster are set in the constructor, before the thread
  // exists, and are read without the lock.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> texts;
  bool closed = false;  // the owner is gone, or the thread could not start
  std::string endpoint;
  Poster poster;
};

// Whole days since the Unix epoch in UTC: second 86399 is day 0 and 86400 is day 1. Times before
// the epoch also give 0.
std::uint64_t unix_day(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs <= 0 ? 0 : static_cast<std::uint64_t>(secs) / 86400;
}

std::optional<std::uint64_t> parse_day(std::string_view text) {
  text = text::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits,
    // giving UINT64_MAX, while a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string random_id() {
  unsigned char bytes[18];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal (EINTR); both go
  // round again for the remainder. Any other error fills only the bytes still missing.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device rd;  // the kernel's source through another door
      for (; got < sizeof bytes; ++got) bytes[got] = static_cast<unsigned char>(rd());
    }
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve(24);
  // Each 3 bytes become four 6-bit indexes, so 18 bytes give exactly 24 characters with no
  // padding; bytes 0, 0, 1 give "AAAB".
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  return out;
}

// hostname_ is computed from the member endpoint_, since the parameter has been moved from by
// then; endpoint_ must therefore be declared before hostname_ in the class.
Analytics::Analytics(std::filesystem::path data_dir, ShareUsage share_usage, std::string endpoint, Poster poster,
                     Clock now)
    : data_dir_(std::move(data_dir)),
      share_usage_(std::move(share_usage)),
      endpoint_(std::move(endpoint)),
      hostname_(host_of(endpoint_)),
      now_(std::move(now)),
      channel_(std::make_shared<Channel>()) {
  channel_->endpoint = endpoint_;
  channel_->poster = std::move(poster);
}

Analytics::~Analytics() {
  {
    // Closing under the lock keeps the sender from missing the wake between its test and its
    // sleep. A post already under way is not cut short: the join below waits for it.
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->texts.clear();
  }
  channel_->wake.notify_all();
  std::lock_guard lock(sender_mutex_);
  if (sender_.joinable()) sender_.join();
}

std::optional<std::string> Analytics::install_id() {
  try {
    // The file is consulted once per object; blank or non-UTF-8 content is replaced by a new id.
    // If that id cannot be written it is not used, and events go out without one. An exception
    // leaves the once flag unset, so the next call tries again.
    std::call_once(install_id_once_, [this] {
      auto path = data_dir_ / kInstallIdFileName;
      if (auto bytes = files::read_all(path); bytes && json::is_valid_utf8(*bytes)) {
        auto id = text::trim(*bytes);
        if (!id.empty()) {
          install_id_ = std::string(id);
          return;
        }
      }
      std::string id = random_id();
      if (files::write_atomic(path, id)) install_id_ = std::move(id);
    });
  } catch (...) {
  }
  return install_id_;
}

bool Analytics::sender_started() const {
  std::lock_guard lock(sender_mutex_);
  return sender_.joinable();
}

void Analytics::enqueue(std::string text) {
  {
    std::lock_guard lock(sender_mutex_);
    // Set before the attempt, so a thread that failed to start is not tried again.
    if (!sender_tried_) {
      sender_tried_ = true;
      try {
        sender_ = std::thread([channel = channel_] {
          set_thread_name(kSenderThreadName);
          const Headers headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
          for (;;) {
            std::string body;
            {
              // The lock ends with this block, so callers can queue more events while a slow post
              // runs.
              std::unique_lock lock(channel->mutex);
              channel->wake.wait(lock, [&] { return channel->closed || !channel->texts.empty(); });
              if (channel->closed) return;
              body = std::move(channel->texts.front());
              channel->texts.pop_front();
            }
            try {
              (void)channel->poster(channel->endpoint, body, headers);  // status and failures are ignored
            } catch (...) {
            }
          }
        });
      } catch (const std::system_error&) {
        std::lock_guard lock(channel_->mutex);
        channel_->closed = true;  // every later event is dropped
      }
    }
  }
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->closed) return;
    channel_->texts.push_back(std::move(text));
  }
  channel_->wake.notify_one();
}

void Analytics::track(std::string_view name, const Json& props) noexcept {
  try {
    if (!share_usage_ || !share_usage_()) return;
    auto id = install_id();
    auto cleaned = clean_name(name);
    if (cleaned.empty()) return;
    auto body = event_body(cleaned, clean_properties(props), hostname_, id);
    if (!body) return;
    enqueue(std::move(*body));
  } catch (...) {
  }
}

void Analytics::daily_active(SignedIn signed_in) noexcept {
  try {
    if (!share_usage_ || !share_usage_()) return;
    std::uint64_t today = unix_day(now_ ? now_() : std::chrono::system_clock::now());
    auto path = data_dir_ / kActiveDayFileName;
    // Text that does not parse gives no value, which never equals today, so a damaged file counts
    // as a new day.
    if (auto bytes = files::read_all(path); bytes && parse_day(*bytes) == today) return;
    // The day is stored before the event is sent; if storing fails nothing is sent, otherwise each
    // later call that day would report again.
    if (!files::write_atomic(path, std::to_string(today))) return;
    track("app_active", Json{{"signed_in", signed_in == SignedIn::yes}, {"os", std::string(kOs)}});
  } catch (...) {
  }
}

}  // namespace klavora::app::analytics
