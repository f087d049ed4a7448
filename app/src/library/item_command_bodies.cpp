/*
 * Adapts the item commands to the one signature the dispatcher calls. Each entry reads its text
 * arguments by key, runs a single command and hands the result to null_or_error or item_or_error,
 * which settle the answer's form. No entry checks or changes state itself.
 */
#include "library/item_command_bodies.h"

#include "klavora/base/json.h"
#include "library/item_commands.h"
#include "library/item_openers.h"

namespace klavora::app::library {
namespace {

// Success has no value to carry, so it becomes JSON null and stays distinct from an error.
Result<Json> null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

// A capture answer; a capture that cannot be written (a path that is not UTF-8) answers the writer's
// error instead.
Result<Json> item_or_error(const Result<CaptureItem>& r) {
  if (!r) return fail(r.error());
  // The command has already taken effect here, so an error from this step does not mean that the
  // capture was left unchanged.
  auto json = item_to_json(*r);
  if (!json) return fail(json.error());
  return std::move(*json);
}

}  // namespace

Result<Json> delete_item_cmd(App& app, const Args& args) { return null_or_error(delete_item(app, args.text("id"))); }

Result<Json> rename_item_cmd(App& app, const Args& args) {
  return item_or_error(rename_item(app, args.text("id"), args.text("name")));
}

Result<Json> move_item_cmd(App& app, const Args& args) {
  return null_or_error(move_item(app, args.text("id"), args.text("brandId")));
}

Result<Json> use_suggested_title_cmd(App& app, const Args& args) {
  return item_or_error(use_suggested_title(app, args.text("id")));
}

Result<Json> open_item_cmd(App& app, const Args& args) { return null_or_error(open_item(app, args.text("id"))); }

Result<Json> reveal_item_cmd(App& app, const Args& args) { return null_or_error(reveal_item(app, args.text("id"))); }

Result<Json> copy_item_path_cmd(App& app, const Args& args) {
  return null_or_error(copy_item_path(app, args.text("id")));
}

Result<Json> copy_item_link_cmd(App& app, const Args& args) {
  return null_or_error(copy_item_link(app, args.text("id")));
}

Result<Json> open_item_link_cmd(App& app, const Args& args) {
  return null_or_error(open_item_link(app, args.text("id")));
}

// The arguments go unread, as the folder comes from the settings.
Result<Json> open_capture_folder_cmd(App& app, const Args&) { return null_or_error(open_capture_folder(app)); }

}  // namespace klavora::app::library
