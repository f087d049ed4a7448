/*
 * Supplies the callbacks that WorkerEnv leaves empty, for sounds, the local-copy sweep and the
 * remote list, and turns its clock into milliseconds; other fields keep their defaults.
 */
#include "queue/worker_env.h"

#include "account/remote_captures.h"
#include "library/local_copies.h"
#include "queue/backoff.h"
#include "queue/sounds.h"

namespace klavora::app {

std::uint64_t WorkerEnv::now_ms() const { return queue::unix_ms(clock()); }

WorkerEnv default_worker_env() {
  WorkerEnv env;
  env.play_sound = [](App& app, std::string_view name) { play_sound(app, name); };
  env.sweep_local_copies = [](App& app) { library::sweep_local_copies(app); };
  env.refresh_remote = [](App& app) { refresh_remote(app); };
  return env;
}

}  // namespace klavora::app
