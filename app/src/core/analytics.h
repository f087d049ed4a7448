#pragma once
// Anonymous product-usage events, posted one at a time by the "klavora-insights" sender thread.
//
// `track` never waits for the network and never fails: it cleans the event, turns it into one line
// of JSON text and hands it to the sender over an unbounded queue. While the `share_usage` setting
// is off nothing is built, queued or written (no install-id, no active-day).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"

namespace klavora::app::analytics {

inline constexpr const char* kInstallIdFileName = "install-id";
inline constexpr const char* kActiveDayFileName = "active-day";
inline constexpr const char* kSenderThreadName = "klavora-insights";  // the system keeps 15 bytes
// Total time-out of one analytics request; the poster given to `Analytics` must apply it.
inline constexpr std::chrono::milliseconds kRequestTimeout{8000};

using Headers = std::vector<std::pair<std::string, std::string>>;
// Sends one POST and gives the HTTP status, or an error text. Called on the sender thread only.
using Poster = std::function<Result<int>(const std::string& url, const std::string& body, const Headers& headers)>;
// Reads the `share_usage` setting (taking the settings lock briefly).
using ShareUsage = std::function<bool()>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

enum class SignedIn { no, yes };

// Whole days since 1970-01-01 UTC (0 before 1970).
std::uint64_t unix_day(std::chrono::system_clock::time_point t);

// A decimal day number as stored in active-day: white space trimmed, an optional leading "+".
std::optional<std::uint64_t> parse_day(std::string_view text);

// 18 random bytes as unpadded base64url: 24 characters.
std::string random_id();

class Analytics {
 public:
  // `data_dir`: the folder of settings.json (install-id and active-day live there).
  // `endpoint`: the analytics URL (`endpoint_url(service origin)`); its host is also the event's
  // `hostname`. `poster` does the request (with `kRequestTimeout`). `now` reads the wall clock.
  Analytics(std::filesystem::path data_dir, ShareUsage share_usage, std::string endpoint, Poster poster,
            Clock now = std::chrono::system_clock::now);
  // Stops the sender thread: events still queued are dropped; waits for a request in flight.
  ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // Queues one event. `props` is usually an object (null for none). Callable from any thread.
  void track(std::string_view name, const json::Json& props) noexcept;

  // The once-a-day "app_active" event with {signed_in, os}; the day is kept in active-day.
  void daily_active(SignedIn signed_in) noexcept;

  // The install id, read from install-id or made and stored once per object; none when it could
  // neither be read nor stored.
  std::optional<std::string> install_id();

  // Whether the sender thread has been started (it starts with the first queued event).
  bool sender_started() const;

 private:
  struct Channel;
  void enqueue(std::string text);

  std::filesystem::path data_dir_;
  ShareUsage share_usage_;
  std::string endpoint_;
  std::string hostname_;
  Clock now_;
  std::shared_ptr<Channel> channel_;

  std::once_flag install_id_once_;
  std::optional<std::string> install_id_;

  mutable std::mutex sender_mutex_;
  std::thread sender_;
  bool sender_tried_ = false;
};

}  // namespace klavora::app::analytics
