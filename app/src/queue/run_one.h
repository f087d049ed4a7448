#pragma once
// One upload attempt of one queued capture, and what came of it.
#include <string>

#include "core/state/upload_queue.h"
#include "klavora/upload/auth.h"
#include "queue/worker_env.h"

namespace klavora::app {

class App;

struct RunOutcome {
  enum class Kind {
    done,          // the capture has its link (now, or it had one already)
    gone,          // the capture was deleted while it was being uploaded
    transient,     // failed; try again later
    permanent,     // failed; not tried again
    session_dead,  // the service answered 401
  };
  Kind kind = Kind::done;
  std::string reason;     // for transient and permanent
  bool uploaded = false;  // done: this attempt made the link (not one the capture had already)

  static RunOutcome done(bool uploaded) { return {Kind::done, {}, uploaded}; }
  static RunOutcome gone() { return {Kind::gone, {}}; }
  static RunOutcome transient(std::string reason) { return {Kind::transient, std::move(reason)}; }
  static RunOutcome permanent(std::string reason) { return {Kind::permanent, std::move(reason)}; }
  static RunOutcome session_dead() { return {Kind::session_dead, {}}; }
};

enum class Anonymous { no, yes };

// Uploads the capture with the given credentials: the stage follows the progress; on success the
// link, its expiry and the upload time land on the item, an announced upload copies the link, shows
// its notice and plays "Pop", the side files follow, and the local copies due are swept.
RunOutcome run_one(App& app, const WorkerEnv& env, const queue::Entry& entry, const upload::Auth& auth,
                   Anonymous anonymous);

}  // namespace klavora::app
