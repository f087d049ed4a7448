#pragma once
// The application half of the recovery of interrupted recordings: at start-up the recordings folder is
// scanned for hidden segment files that a crash or a failed stop left behind; a thread of its own
// turns each recovered file into a library item with a thumbnail, queues it for upload when automatic
// upload is on, and tells the user with a notice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/capture/recovery.h"

namespace klavora::app {

class App;

inline constexpr const char* kRecoveredTitle = "Recording recovered";
inline constexpr const char* kRecoveredBody = "A recording that stopped unexpectedly is back in your list";

// Looks for interrupted recordings (or what an unfinished join left) in the recordings folder; when there
// are any, starts one unnamed thread running recover_recordings and answers true. Returns at once.
bool start_recovery(App& app);

// The body of the recovery thread: recovers every interrupted recording of the list in order and
// makes a library item of every recovered file, then removes the join leftovers whose segments are
// recovered or gone. Blocks while the media module works.
void recover_recordings(App& app, std::vector<capture::recovery::Interrupted> list);

// The duration class sent with the analytics event: the same classes as a stopped recording's
// ("<10s", "10-30s", "30-60s", "1-2m", "2-5m", "5-10m", "10-30m" or "30m+").
std::string_view recovered_duration_class(double seconds);

}  // namespace klavora::app
