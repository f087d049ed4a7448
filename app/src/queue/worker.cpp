/*
 * Runs the upload thread: it takes a ready entry under the queue's mutex, uploads without holding
 * it, and writes the result back under it. upload_worker does the waiting and hands the first
 * entry to run_batch, which goes on with further ready entries until none is left or the
 * credentials fail. apply_outcome turns each result into queue changes, upload stages and notices.
 * Changes to the queue go through change_queue, which also wakes whoever waits on it. An entry
 * that could not be tried for lack of a sign-in is put back unchanged, so it costs no attempt.
 */
#include "queue/worker.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "account/credentials.h"
#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/log.h"
#include "klavora/base/thread.h"
#include "library/library_ops.h"
#include "queue/backoff.h"
#include "queue/failure.h"
#include "queue/producers.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::queue";

// Frees the worker's slot when it holds this capture.
void release_in_flight(queue::Queue& q, const std::string& id) {
  if (q.in_flight && q.in_flight->id == id) q.in_flight.reset();
}

// Both conditions matter: a caller must free the slot first, or the finished capture itself would
// keep the counters from being reset.
void reset_counters_when_idle(queue::Queue& q) {
  if (q.entries.empty() && !q.in_flight) {
    q.total = 0;
    q.done = 0;
  }
}

template <class Change>
auto change_queue(AppState& state, Change&& change) {
  auto& shared = *state.queue;
  // `wake` is declared before the lock and so destroyed after it: the mutex is released first, and
  // a woken thread does not run straight into it.
  struct Wake {
    queue::Shared& shared;
    ~Wake() { shared.wake.notify_all(); }
  } wake{shared};
  std::lock_guard lock(shared.mutex);
  return change(shared.queue);
}

void requeue(AppState& state, const queue::Entry& entry) {
  change_queue(state, [&](queue::Queue& q) { q.requeue(entry); });
}

std::optional<queue::Entry> take_next(AppState& state, const WorkerEnv& env) {
  return change_queue(state, [&](queue::Queue& q) { return q.take_ready(env.now_ms()); });
}

// `at` comes from the steady clock, so setting the system time does not change the age of the
// credentials.
struct Credentials {
  PassAuthOutcome outcome;
  std::chrono::steady_clock::time_point at;
};

// Braces evaluate from left to right, so the time is taken after pass_auth has returned and its
// own duration does not count towards the age.
Credentials fresh_credentials(App& app) { return {pass_auth(app), std::chrono::steady_clock::now()}; }

// Works through ready entries starting with `entry` while the credentials allow.
void run_batch(App& app, const WorkerEnv& env, queue::Entry entry) {
  AppState& state = app.state();
  Credentials creds = fresh_credentials(app);
  std::uint64_t unannounced = 0;

  for (;;) {
    RunOutcome outcome;
    bool end_batch = false;
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, PassAuthOutcome::Bearer> || std::is_same_v<C, PassAuthOutcome::ClientKey>) {
            outcome = run_one(app, env, entry, *creds.outcome.auth(),
                              creds.outcome.anonymous() ? Anonymous::yes : Anonymous::no);
          } else if constexpr (std::is_same_v<C, PassAuthOutcome::Unreachable>) {
            outcome = RunOutcome::transient("couldn't reach the sign-in service");
          } else if constexpr (std::is_same_v<C, PassAuthOutcome::Rejected>) {
            // The batch ends without apply_outcome, so the entry has to be put back here or it
            // would stay in the worker's slot.
            requeue(state, entry);
            session_died(app, "the account has no usable session");
            end_batch = true;
          } else {
            pause_for_signin(app, entry);
            end_batch = true;
          }
        },
        creds.outcome.value);
    if (end_batch) break;

    // A 401 is answered by forcing a new token. If that works, this entry still counts as a
    // passing failure and is retried after its back-off, while the rest of the batch goes on with
    // the new token. Only a refusal other than an unreachable service ends the session.
    if (outcome.kind == RunOutcome::Kind::session_dead) {
      auto token = account_bearer(app, ForceRefresh::yes);
      if (token) {
        creds = {PassAuthOutcome{PassAuthOutcome::Bearer{std::move(*token)}}, std::chrono::steady_clock::now()};
        outcome = RunOutcome::transient("the sign-in had expired");
      } else if (token.error() == BearerFailure::unreachable) {
        outcome = RunOutcome::transient("couldn't reach the sign-in service");
      } else {
        requeue(state, entry);
        session_died(app, "the service answered 401");
        break;
      }
    }

    // `session_dead` does not get this far: it has become `transient` above or has left the loop.
    apply_outcome(app, env, entry, outcome, unannounced);
    state_changed(app);

    auto next = take_next(state, env);
    if (!next) break;
    entry = std::move(*next);
    // The age is checked between uploads, so one long upload can use up the limit: after 90 s the
    // next entry gets fresh credentials, after 60 s or less it keeps the old ones.
    auto age = std::chrono::steady_clock::now() - creds.at;
    if (age > std::chrono::milliseconds(kCredentialsMaxAgeMs)) creds = fresh_credentials(app);
  }

  // Every `break` above leads here, so uploads that finished before the sign-in was lost are still
  // announced, in one notice for the batch.
  if (unannounced > 0) {
    // Links that could not be stored yet are not announced as stored.
    if (auto unsaved = library::index_unsaved(app)) {
      library::tell_index_unsaved(app, *unsaved, "Uploaded · library can't be saved");
    } else {
      show_hud_msg(app, "Uploaded", batch_notice_body(unannounced), std::nullopt, HudProgress::off, kHudNoticeMs);
    }
  }
}

}  // namespace

std::uint64_t idle_wait_ms(const queue::Queue& q, std::uint64_t now_ms) {
  if (q.paused || q.entries.empty()) return kIdleWaitMs;
  std::uint64_t soonest = kIdleWaitMs;
  // A retry time already past counts as 0, as the unsigned subtraction would wrap. With `now_ms`
  // at 10,000, a retry at 10,010 gives 10 and is raised to 25, and one at 70,000 stays at the
  // 30,000 limit.
  for (const auto& e : q.entries) soonest = std::min(soonest, e.retry_at_ms > now_ms ? e.retry_at_ms - now_ms : 0);
  return std::clamp(soonest, kMinWaitMs, kIdleWaitMs);
}

void apply_outcome(App& app, const WorkerEnv& env, const queue::Entry& entry, const RunOutcome& outcome,
                   std::uint64_t& unannounced) {
  AppState& state = app.state();
  switch (outcome.kind) {
    case RunOutcome::Kind::done: {
      auto cleared = change_queue(state, [&](queue::Queue& q) {
        release_in_flight(q, entry.id);
        ++q.done;
        auto ids = q.clear_backoffs();
        reset_counters_when_idle(q);
        return ids;
      });
      // Done after change_queue has returned, so the stages are set without the queue's mutex
      // held.
      for (const auto& id : cleared) set_upload_stage(app, id, UploadQueued{});
      // A capture that had its link before the attempt is not news.
      if (!entry.announce && outcome.uploaded) ++unannounced;
      break;
    }
    case RunOutcome::Kind::gone:
      change_queue(state, [&](queue::Queue& q) {
        release_in_flight(q, entry.id);
        q.remove(entry.id);
      });
      break;
    case RunOutcome::Kind::transient: {
      queue::Entry again = entry;
      // Counted up before the delay is worked out, so a first failure asks for the delay of
      // attempt 1. The same retry time goes to the stage and to the queue, so what is shown
      // matches what happens.
      again.attempts = entry.attempts + 1;
      std::uint64_t delay = queue::backoff_delay_ms(again.attempts, env.clock());
      again.retry_at_ms = env.now_ms() + delay;
      set_upload_stage(app, entry.id, UploadFailed{outcome.reason, again.retry_at_ms});
      change_queue(state, [&](queue::Queue& q) { q.requeue(again); });
      log::info(
          kTarget, "upload will retry",
          {{"id", entry.id}, {"attempt", again.attempts}, {"retry_in_secs", delay / 1000}, {"reason", outcome.reason}});
      break;
    }
    case RunOutcome::Kind::permanent:
      // No retry time in the stage marks the failure as final.
      set_upload_stage(app, entry.id, UploadFailed{outcome.reason, std::nullopt});
      change_queue(state, [&](queue::Queue& q) {
        release_in_flight(q, entry.id);
        // The capture leaves the round unfinished, so it no longer counts towards the total; the
        // check keeps the total from dropping below zero.
        if (q.total > 0) --q.total;
        reset_counters_when_idle(q);
      });
      log::warn(kTarget, "upload will not be retried", {{"id", entry.id}, {"reason", outcome.reason}});
      if (entry.announce) show_hud_msg(app, "Upload failed", outcome.reason, entry.id, HudProgress::off, kHudNoticeMs);
      break;
    case RunOutcome::Kind::session_dead:
      // Settled by the batch before the outcome is applied; kept waiting if it ever gets here.
      requeue(state, entry);
      break;
  }
}

void pause_for_signin(App& app, const queue::Entry& entry) {
  AppState& state = app.state();
  requeue(state, entry);
  state.needs_signin.store(true);
  // `exchange` returns the previous state, so the message is logged only by the call that starts
  // the pause.
  bool was_paused = change_queue(state, [](queue::Queue& q) { return std::exchange(q.paused, true); });
  repaint_waiting(app);
  if (!was_paused) log::info(kTarget, "no credentials for uploads; the queue waits for a sign-in");
  state_changed(app);
}

void upload_worker(App& app, const WorkerEnv& env) {
  // The worker's own reference to the queue, for the life of the thread.
  std::shared_ptr<queue::Shared> shared = app.state().queue;
  for (;;) {
    std::optional<queue::Entry> entry;
    {
      std::unique_lock lock(shared->mutex);
      for (;;) {
        // Looked at only between batches, so a running batch is finished first. Without a wake-up,
        // an idle worker notices it when its wait ends, at most 30 s later.
        if (env.stop->load()) return;
        entry = shared->queue.take_ready(env.now_ms());
        if (entry) break;
        auto wait = idle_wait_ms(shared->queue, env.now_ms());
        // The mutex is released during the wait. The loop looks again after each return, so an
        // early or needless wake-up does no harm.
        shared->wake.wait_for(lock, std::chrono::milliseconds(wait));
      }
    }
    // The lock ended with the block above, which it must, as run_batch takes the same mutex for
    // its queue changes.
    run_batch(app, env, std::move(*entry));
  }
}

Result<void> start_upload_worker(App& app, WorkerEnv env) {
  try {
    // The thread owns its `env` but only refers to `app`, which must therefore outlive it; being
    // detached, it cannot be joined.
    std::thread([&app, env = std::move(env)] {
      set_thread_name(kUploadThreadName);
      upload_worker(app, env);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return ok();
}

}  // namespace klavora::app
