// The composition root: the extension points of this build (compose_extensions) and the command
// table — every name the front end (and the tray and shortcuts) can call, its parameters, where it
// runs and its body.
#include "account/brands_sync.h"
#include "account/remote_captures.h"
#include "account/sign_in_flow.h"
#include "account/usage.h"
#include "annotator/annotator_commands.h"
#include "annotator/annotator_window.h"
#include "core/app.h"
#include "core/extensions.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "library/item_command_bodies.h"
#include "prompter/prompter_commands.h"
#include "queue/producers.h"
#include "recording/camera_bubble.h"
#include "recording/camera_commands.h"
#include "recording/recording_commands.h"
#include "recording/recording_windows.h"
#include "selection/overlay_windows.h"
#include "selection/screenshots.h"
#include "selection/selection_commands.h"
#include "windows/global_shortcuts.h"
#include "windows/hud.h"
#include "windows/popover.h"
#include "windows/prefs_onboarding.h"
#include "wiring/compose.h"
#include "wiring/device_commands.h"
#include "wiring/dispatch.h"
#include "wiring/settings_changes.h"
#include "wiring/snapshot.h"

namespace klavora::app {
namespace {

using T = ArgType;
// Third value of a parameter in the table below, named so that a row shows which arguments a
// caller may leave out. The same parameter can differ between commands: `region` is required for
// finish_selection but optional for finish_selection_record.
constexpr bool opt = true;

// Registered as sync, so the snapshot is built on the main thread before the dispatcher replies.
// Whatever snapshot() does holds up the event loop, so it must stay a quick read of memory.
Result<Json> get_state_cmd(App& app, const Args&) { return snapshot(app, app.state()); }

Result<Json> hide_popover_cmd(App& app, const Args&) {
  hide_popover_window(app);
  // A command with nothing to report answers JSON null, which the caller receives as a success; a
  // failure travels as the error text of fail(). The other bodies here that only trigger an action
  // do the same.
  return Json(nullptr);
}

// Registered as blocking, so quit_app() is called from a pool thread and not from the main thread.
// The null answer is sent only if quit_app() returns.
Result<Json> quit_app_cmd(App& app, const Args&) {
  quit_app(app);
  return Json(nullptr);
}

Result<Json> relaunch_cmd(App& app, const Args&) { relaunch(app); }

// Blocking, because signing in can wait on the user or a slow peer. The answer carries no outcome:
// null means that start_sign_in() returned, not that an account is now signed in. If it throws,
// the dispatcher turns the exception into the error answer.
Result<Json> sign_in_cmd(App& app, const Args&) {
  start_sign_in(app);
  return Json(nullptr);
}

// A task, so repeated sign_out calls run one after another in this command's own lane. That lane
// gives no order against sign_in, which goes to the blocking pool.
Result<Json> sign_out_cmd(App& app, const Args&) {
  sign_out(app);
  return Json(nullptr);
}

// Without `path`, open_site() receives an empty optional and decides itself what to open. Its
// error text is passed on unchanged, so the page can show why nothing opened.
Result<Json> open_site_cmd(App& app, const Args& args) {
  if (auto opened = open_site(app, args.opt_text("path")); !opened) return fail(opened.error());
  return Json(nullptr);
}

// `props` is declared as T::any, so the argument check lets a value of another shape through and
// the body has to settle it. An object such as {"a": 1} is passed on as it is; an array, a string
// or null becomes {}, so track() gets an object whatever the page sent.
Result<Json> track_event_cmd(App& app, const Args& args) {
  const Json& props = args.value("props");
  track(app, args.text("name"), props.is_object() ? props : Json::object());
  return Json(nullptr);
}

// Commands that touch a file, a device or the network never run on the main thread: they are tasks
// (or, when they wait on the user or a slow peer, blocking tasks). What stays synchronous reads memory
// or asks the shell for a window, the clipboard or an opener.
const std::vector<CommandSpec>& table() {
  // Built on the first call and kept for the life of the process. run_command() uses the address
  // of an entry as the key of its task lane and queued calls hold references to it, so entries
  // must never move or be replaced; the const static vector ensures that. find_command() takes the
  // first entry with an equal name, so a second row with the same name would never run. A
  // parameter name must match the text its body reads: a body asking for "kind" needs a row that
  // declares "kind". Calls of one blocking command may overlap, whereas those of one task command
  // keep their order.
  static const std::vector<CommandSpec> commands = {
      {"get_state", Runs::sync, {}, get_state_cmd},
      {"get_hud", Runs::sync, {}, get_hud_command},
      {"hide_hud", Runs::sync, {}, hide_hud_command},
      {"shortcut_status", Runs::sync, {}, shortcut_status_command},
      {"pick_folder", Runs::blocking, {{"start", T::path, opt}, {"folder", T::text, opt}}, pick_folder_command},
      {"set_settings", Runs::task, {{"settings", T::settings}}, set_settings_command},
      {"open_site", Runs::sync, {{"path", T::text, opt}}, open_site_cmd},
      {"open_preferences", Runs::task, {{"tab", T::text, opt}}, open_preferences_command},
      {"relaunch", Runs::sync, {}, relaunch_cmd},
      {"quit_app", Runs::blocking, {}, quit_app_cmd},
      {"hide_popover", Runs::sync, {}, hide_popover_cmd},
      {"request_permission", Runs::blocking, {}, request_permission_command},
      {"open_screen_recording_settings", Runs::sync, {}, open_screen_recording_settings_command},
      {"list_input_devices", Runs::blocking, {{"kind", T::text}}, list_input_devices_command},
      {"request_device_permission", Runs::blocking, {{"kind", T::text}}, request_device_permission_command},
      {"set_input_device", Runs::task, {{"kind", T::text}, {"id", T::text, opt}}, set_input_device_command},
      {"open_item", Runs::sync, {{"id", T::text}}, library::open_item_cmd},
      {"reveal_item", Runs::sync, {{"id", T::text}}, library::reveal_item_cmd},
      {"copy_item_path", Runs::sync, {{"id", T::text}}, library::copy_item_path_cmd},
      {"copy_item_link", Runs::sync, {{"id", T::text}}, library::copy_item_link_cmd},
      {"open_item_link", Runs::sync, {{"id", T::text}}, library::open_item_link_cmd},
      {"open_capture_folder", Runs::task, {}, library::open_capture_folder_cmd},
      {"copy_remote_link", Runs::sync, {{"id", T::text}}, copy_remote_link_command},
      {"open_remote_link", Runs::sync, {{"id", T::text}}, open_remote_link_command},
      {"rename_item", Runs::task, {{"id", T::text}, {"name", T::text}}, library::rename_item_cmd},
      {"use_suggested_title", Runs::blocking, {{"id", T::text}}, library::use_suggested_title_cmd},
      {"move_item", Runs::task, {{"id", T::text}, {"brandId", T::text}}, library::move_item_cmd},
      {"delete_item", Runs::task, {{"id", T::text}}, library::delete_item_cmd},
      {"upload_item", Runs::task, {{"id", T::text}}, upload_item_command},
      {"sync_now", Runs::task, {}, sync_now_command},
      {"start_recording", Runs::blocking, {}, start_recording_command},
      {"record_now", Runs::blocking, {}, record_now_command},
      {"stop_recording", Runs::blocking, {}, stop_recording_command},
      {"pause_recording", Runs::blocking, {}, pause_recording_command},
      {"resume_recording", Runs::blocking, {}, resume_recording_command},
      {"restart_recording", Runs::blocking, {}, restart_recording_command},
      {"countdown_done", Runs::blocking, {}, countdown_done_command},
      {"cancel_countdown", Runs::sync, {}, cancel_countdown_command},
      {"begin_screenshot", Runs::blocking, {}, begin_screenshot_command},
      {"begin_area_recording", Runs::blocking, {}, begin_area_recording_command},
      {"begin_window_screenshot", Runs::blocking, {}, begin_window_screenshot_command},
      {"begin_window_recording", Runs::blocking, {}, begin_window_recording_command},
      {"take_screenshot_full", Runs::blocking, {}, take_screenshot_full_command},
      {"list_overlay_windows", Runs::task, {}, list_overlay_windows_command},
      {"finish_selection", Runs::blocking, {{"region", T::region}, {"label", T::text, opt}}, finish_selection_command},
      {"finish_selection_record",
       Runs::blocking,
       {{"region", T::region, opt}, {"label", T::text, opt}},
       finish_selection_record_command},
      {"cancel_selection", Runs::sync, {}, cancel_selection_command},
      {"set_record_option", Runs::blocking, {{"name", T::text}, {"value", T::boolean}}, set_record_option_command},
      {"open_annotator", Runs::task, {{"id", T::text}}, annotator::open_annotator_command},
      {"save_annotation",
       Runs::task,
       {{"id", T::text}, {"bytes", T::bytes}, {"asCopy", T::boolean}},
       annotator::save_annotation_command},
      {"copy_png_to_clipboard", Runs::task, {{"bytes", T::bytes}}, annotator::copy_png_to_clipboard_command},
      {"set_camera", Runs::blocking, {{"on", T::boolean}}, set_camera_command},
      {"pin_camera", Runs::blocking, {{"region", T::region, opt}}, pin_camera_command},
      {"set_camera_shape", Runs::task, {{"shape", T::text}}, set_camera_shape_command},
      {"resize_camera", Runs::task, {{"size", T::u32}}, resize_camera_command},
      {"open_onboarding", Runs::task, {}, open_onboarding_command},
      {"finish_onboarding", Runs::task, {}, finish_onboarding_command},
      {"get_prompter", Runs::task, {}, prompter::get_prompter_command},
      {"save_prompter",
       Runs::task,
       {{"script", T::text, opt}, {"speed", T::u32, opt}, {"size", T::u32, opt}, {"autoplay", T::boolean, opt}},
       prompter::save_prompter_command},
      {"open_prompter", Runs::task, {}, prompter::open_prompter_command},
      {"close_prompter", Runs::sync, {}, prompter::close_prompter_command},
      {"sign_in", Runs::blocking, {}, sign_in_cmd},
      {"sign_out", Runs::task, {}, sign_out_cmd},
      {"account_usage", Runs::blocking, {}, account_usage_command},
      {"set_record_brand", Runs::task, {{"id", T::text}}, set_record_brand_command},
      {"refresh_brands", Runs::blocking, {}, refresh_brands_command},
      {"track_event", Runs::sync, {{"name", T::text}, {"props", T::any, opt}}, track_event_cmd},
  };
  return commands;
}

}  // namespace

// A view of the table, not a copy: pointers that find_command() takes from it stay valid after the
// span is gone.
std::span<const CommandSpec> command_table() { return table(); }

// Called from the body of App's constructor, when the shell, context, notifier and task lanes are
// set but the extensions are not, since they are assigned from this function's result. The
// factories may keep the reference to `app`, but must not use app.extensions() while they run.
Extensions compose_extensions(App& app) {
  // Fields not set below keep the defaults of Extensions. run() can still replace `update_pace`
  // once the App exists.
  Extensions chosen;
  chosen.recording_windows = make_page_recording_windows(app);
  chosen.camera_bubble = make_page_camera_bubble(app);
  chosen.annotator = annotator::make_page_annotator_hook(app);
  // Captures nothing and works on the App it is given, so the hook holds no reference of its own
  // that could outlive the App.
  chosen.notice = [](App& a, const std::string& title, const std::string& body, std::uint64_t duration_ms) {
    // A notice is a plain HUD message: the optional fourth argument stays empty and progress is
    // off. The duration is passed through in milliseconds, unchanged.
    show_hud_msg(a, title, body, std::nullopt, HudProgress::off, duration_ms);
  };
  return chosen;
}

}  // namespace klavora::app
