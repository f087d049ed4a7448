/*
 * Adapts the recording operations to the front end's commands, passing errors on and turning
 * success without a value into JSON null. Stopping is the one command that answers with data, the
 * finished capture item. Starting checks the screen-capture permission first and then opens the
 * selection overlay, whereas recording now goes straight to the start.
 */
#include "recording/recording_commands.h"

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/capture/backend.h"
#include "recording/pause.h"
#include "recording/permission_prompt.h"
#include "recording/record_options.h"
#include "recording/start.h"
#include "recording/stop.h"

namespace klavora::app {
namespace {

Result<Json> null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace

Result<Json> start_recording_command(App& app, const Args&) {
  // This call fails even if the prompt ends in a grant; the next call reads the status afresh and
  // can go on.
  if (app.state().backend->permission_status() != capture::PermissionStatus::granted) {
    (void)prompt_for_permission(app);
    return fail(capture::permission_needed_text());
  }
  return null_or_error(open_select_overlay_mode(app, true, true, false));
}

Result<Json> record_now_command(App& app, const Args&) {
  return null_or_error(do_start_recording(app, std::nullopt, std::nullopt, "screen"));
}

Result<Json> stop_recording_command(App& app, const Args&) {
  auto item = do_stop_recording(app);
  if (!item) return fail(item.error());
  // The recording has already been stopped here, so a failed conversion reports an error without
  // undoing the stop.
  auto json = library::item_to_json(*item);
  if (!json) return fail(json.error());
  return *json;
}

Result<Json> pause_recording_command(App& app, const Args&) { return null_or_error(do_set_paused(app, Pause::pause)); }

Result<Json> resume_recording_command(App& app, const Args&) {
  return null_or_error(do_set_paused(app, Pause::resume));
}

Result<Json> restart_recording_command(App& app, const Args&) { return null_or_error(restart_recording(app)); }

Result<Json> set_record_option_command(App& app, const Args& args) {
  return null_or_error(set_record_option(app, args.text("name"), args.boolean("value")));
}

}  // namespace klavora::app
