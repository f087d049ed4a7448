#pragma once
// The views poll: every five to six minutes, while an account is signed in and the `notify_views`
// setting is on, the service is asked for the account's viewing sessions updated since the last poll,
// and every new viewer who got at least 10 percent into a shared capture is announced in a short
// notice under the tray icon (five at most per poll, the rest summed up in one last notice).
// What has been handled is kept in watched.json; the first poll on a computer only records what the
// service already has.
//
// Polls run one at a time: a poll that finds another one running (the loop's and a heartbeat's)
// leaves the work to it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/background_loop.h"
#include "klavora/upload/records.h"

namespace klavora::app {

class App;

inline constexpr std::uint32_t kViewThresholdPct = 10;
inline constexpr std::size_t kMaxViewNotices = 5;
inline constexpr std::uint64_t kViewNoticeMs = 3200;
inline constexpr std::chrono::milliseconds kViewNoticeGap{3600};

// First poll 30 to 44 s after start, then every 300 to 359 s (whole seconds).
inline constexpr Pacing kViewsPollPacing{std::chrono::seconds(30), std::chrono::seconds(15), std::chrono::seconds(300),
                                         std::chrono::seconds(60), std::chrono::seconds(1)};

struct ViewsPollOptions {
  // The pause before every notice of a poll but its first.
  std::chrono::milliseconds notice_gap = kViewNoticeGap;
};

struct ViewNotice {
  std::string title;
  std::string body;
  bool operator==(const ViewNotice&) const = default;
};

// The notice of one viewer: "<who> watched <title>" and "<pct>% so far" (" · <brand>" when the
// session names one). Who watched: the viewer's name, else the place, else "Someone" (each trimmed).
ViewNotice view_notice(const upload::WatchSession& session);

// The notices of one poll's new sessions (already in their order): one per session for the first
// five, then "More views" for the rest.
std::vector<ViewNotice> view_notices(const std::vector<upload::WatchSession>& fresh);

// One poll with its notices (they block the calling thread). Never fails: a service failure is the
// warning "watched poll" and leaves watched.json as it was.
void watched_poll_once(App& app, const ViewsPollOptions& options = {});

// Starts the views-poll loop and returns at once.
void spawn_watched_poll(App& app, Pacing pacing = kViewsPollPacing, ViewsPollOptions options = {});

}  // namespace klavora::app
