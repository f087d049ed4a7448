#pragma once
// Feeding the upload queue: the user's own uploads, automatic uploads of new captures, the backlog of
// captures without a link, resuming a stalled queue, and the stage map the front end shows per capture.
//
// Every function takes one lock at a time (the queue mutex, `upload_status`, `items`, `settings`),
// copies what it needs and releases it before the next one; queue changes are followed by waking the
// worker.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/command_args.h"
#include "core/state/capture_item.h"
#include "core/state/upload_stage.h"

namespace klavora::app {

class App;

// The user asked for the upload (it goes before background uploads).
enum class Manual { no, yes };
// The end of the upload is shown to the user (notice, link on the clipboard, sound).
enum class Announce { no, yes };

inline constexpr std::string_view kNoLongerOnComputer = "that file is no longer on this computer";

// Writes (or with none, removes) the capture's stage. Does not broadcast: callers do when done.
void set_upload_stage(App& app, std::string_view id, std::optional<UploadStage> stage);

// Shows every waiting capture as queued (also those waiting for a retry time) and wakes the worker.
// The capture in flight is left alone.
void repaint_waiting(App& app);

// Queues the capture. Its stage becomes "queued" before the worker is woken, so the worker's own
// "uploading" stage is never overwritten by it. Answers whether the queue took the entry (false for
// the capture in flight and for an automatic entry of a capture already waiting).
// `replace` queues a shared capture whose file changed: it is uploaded again and takes the new link.
enum class ReplaceLink { no, yes };
bool enqueue_upload(App& app, const CaptureItem& item, Manual manual, Announce announce,
                    ReplaceLink replace = ReplaceLink::no);

// The command "upload_item": "unknown capture", or "that file is no longer on this computer"
// (nothing queued); otherwise sends "app_upload_requested", resumes the queue, queues the capture as
// the user's own (promoting a waiting entry) and broadcasts.
Result<void> upload_item(App& app, std::string_view id);

// The `auto_upload` setting.
bool auto_upload_on(App& app);

// Queues a new capture when automatic upload is on (announced, not manual) and broadcasts; answers
// whether it did.
bool maybe_auto_upload(App& app, const CaptureItem& item);

// Queues, newest first and unannounced, every capture without a link whose file is still there; logs
// "backlog queued" and broadcasts. Answers how many entries the queue newly took.
std::uint64_t enqueue_backlog(App& app, std::string_view why);

// Clears `needs_signin`, un-pauses the queue, makes every waiting entry ready at once and shows them
// as queued.
void resume_queue(App& app);

// The command "sync_now": resumes the queue, queues the backlog and answers how many were queued.
std::uint64_t sync_now(App& app);

// The other changes of the queue, so that the queue module stays its only writer:
// the upload session is dead: nothing is handed out until sign-in;
void pause_queue_for_signin(App& app);
// signed in or out: the queue runs again and every back-off is cleared;
void release_queue(App& app);
// a capture was deleted: its stage and its entry go.
void forget_upload(App& app, std::string_view id);

// Command bodies.
Result<Json> upload_item_command(App& app, const Args& args);
Result<Json> sync_now_command(App& app, const Args& args);

}  // namespace klavora::app
