#pragma once
// The heartbeat: the program's slow background pulse, about once an hour. Each beat sends the
// once-a-day "app_active" event and, while an account is signed in, refreshes the plan and the
// brands, tells every window that a beat happened (event "heartbeat", no payload), runs one views
// poll, asks for title suggestions and refreshes the list of shared captures. Nothing is retried
// within a beat; every failure is logged and the next beat tries again.
#include <chrono>

#include "account/views_poll.h"
#include "core/background_loop.h"

namespace klavora::app {

class App;

// First beat 20 to 59 s after start, then every 3,000 to 4,199 s (whole seconds).
inline constexpr Pacing kHeartbeatPacing{std::chrono::seconds(20), std::chrono::seconds(40), std::chrono::seconds(3000),
                                         std::chrono::seconds(1200), std::chrono::seconds(1)};

// One beat on the calling thread (it blocks for its requests and the views poll's notices).
void heartbeat_once(App& app, const ViewsPollOptions& views = {});

// Starts the heartbeat loop and returns at once.
void spawn_heartbeat(App& app, Pacing pacing = kHeartbeatPacing, ViewsPollOptions views = {});

}  // namespace klavora::app
