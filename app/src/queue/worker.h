#pragma once
// The upload worker: the one thread ("klavora-uploads") that takes ready entries from the queue and
// uploads them in batches with one set of credentials, applying each attempt's outcome (link on the
// capture, retry after a back-off, given up, or waiting for a sign-in).
#include <cstdint>

#include "core/state/upload_queue.h"
#include "klavora/base/result.h"
#include "queue/run_one.h"
#include "queue/worker_env.h"

namespace klavora::app {

class App;

inline constexpr const char* kUploadThreadName = "klavora-uploads";
inline constexpr std::uint64_t kIdleWaitMs = 30'000;
inline constexpr std::uint64_t kMinWaitMs = 25;
inline constexpr std::uint64_t kCredentialsMaxAgeMs = 60'000;

// How long the idle worker waits before looking again: 30 s when the queue is paused or empty, else
// until the earliest retry time, at least 25 ms and at most 30 s.
std::uint64_t idle_wait_ms(const queue::Queue& queue, std::uint64_t now_ms);

// The thread body: waits for ready entries and works through them for the life of the process (or
// until `env.stop` is set and the queue woken).
void upload_worker(App& app, const WorkerEnv& env);

// Starts the worker on a new thread named "klavora-uploads"; the error is the system's text.
Result<void> start_upload_worker(App& app, WorkerEnv env);

// Applies one attempt's outcome to the queue and the stage map. `unannounced` counts the background
// uploads of the batch that finished.
void apply_outcome(App& app, const WorkerEnv& env, const queue::Entry& entry, const RunOutcome& outcome,
                   std::uint64_t& unannounced);

// No credentials at all: the entry goes back, `needs_signin` is set, the queue pauses and every
// waiting capture shows as queued; "no credentials for uploads; the queue waits for a sign-in" is
// logged once per pause.
void pause_for_signin(App& app, const queue::Entry& entry);

}  // namespace klavora::app
