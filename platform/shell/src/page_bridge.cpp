// Command calls from the pages: our own origin only; built-in shell commands behind the window
// capability check; everything else goes to the program's command hook.
#include <cstring>

#include "gtk_shell.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/shell/command_call.h"
#include "main_thread.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell::bridge";

// The slash matters: the origin itself and anything below it match, but an address that merely
// begins with the same characters, such as the origin followed by ".example", does not. A view
// with no address yet is not local.
bool is_local(const char* uri) {
  if (!uri) return false;
  std::string u(uri), origin = kPageOrigin;
  return u == origin || u.rfind(origin + "/", 0) == 0;
}

// The page script's invoke parses this text: `ok` decides whether its promise resolves with
// `value` or rejects with `error`. If the value cannot be written as JSON, a fixed error text goes
// out, so the page still gets something it can parse.
std::string encode_answer(const Result<Json>& r) {
  Json out = Json::object();
  if (r) {
    out["ok"] = true;
    out["value"] = *r;
  } else {
    out["ok"] = false;
    out["error"] = r.error();
  }
  auto text = json::dump_compact(out);
  return text ? *text : std::string(R"({"ok":false,"error":"the answer could not be encoded"})");
}

}  // namespace

// Each path either calls `reply` once itself or hands it on to the updater or the command hook,
// which may answer later; the page's promise stays pending until then. The window label comes from
// the view, not from the message, so a page cannot speak as another window.
void GtkShell::handle_page_message(WebKitWebView* view, const std::string& text,
                                   std::function<void(std::string)> reply) {
  const std::string label = label_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  if (label.empty() || !is_local(uri)) {
    log::warn(kTarget, "command from a foreign page refused", {{"uri", uri ? uri : ""}});
    reply(encode_answer(fail("commands are only accepted from the application's own pages")));
    return;
  }
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    reply(encode_answer(fail("malformed command call")));
    return;
  }
  std::string name = (*parsed)["cmd"].get<std::string>();
  // Missing args become an empty object, but args of another type pass through as sent, which is
  // why the built-in commands test is_object before reading them.
  Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
  // Which window's page is up and calling (its view makes its first calls as it starts listening).
  log::debug(kTarget, "page command", {{"window", label}, {"command", name}});

  if (name.rfind("plugin:", 0) == 0) {
    // With no builtin_allowed set in the configuration, every name starting with "plugin:" is
    // refused. The updater's commands come after this check, so they need the same permission.
    if (!config_.builtin_allowed || !config_.builtin_allowed(label, name, true)) {
      reply(encode_answer(fail(name + " not allowed for window `" + label + "`")));
      return;
    }
    if (UpdaterCommands::handles(name)) {
      updater_commands_.call(name, args, [reply = std::move(reply)](Result<Json> r) { reply(encode_answer(r)); });
      return;
    }
    // The reply goes first, since the page script files a listener under its event only when the
    // answer to listen arrives. page_listens is then told true for listen and false for unlisten.
    reply(encode_answer(builtin_command(label, name, args, view)));
    if ((name == "plugin:event|listen" || name == "plugin:event|unlisten") && args.is_object() &&
        args.contains("event") && args["event"].is_string())
      page_listens(label, args["event"].get<std::string>(), name == "plugin:event|listen");
    return;
  }
  if (!hooks_.command) {
    reply(encode_answer(fail("Command " + name + " not found")));
    return;
  }
  // The last use of `name` and `args` here, so both can be moved into the call.
  CommandCall call{label, kPageOrigin, std::move(name), std::move(args)};
  hooks_.command(std::move(call), [reply = std::move(reply)](Result<Json> r) { reply(encode_answer(r)); });
}

// Tries the names in turn and answers with a value, or null for commands that only act. It runs
// after the permission check in handle_page_message and does not repeat it.
Result<Json> GtkShell::builtin_command(const std::string& label, const std::string& name, const Json& args,
                                       WebKitWebView* view) {
  // A string `label` in the args picks the window to act on; otherwise it is the window that
  // called.
  auto target_label = [&]() -> std::string {
    if (args.is_object() && args.contains("label") && args["label"].is_string())
      return args["label"].get<std::string>();
    return label;
  };
  // Gives out only a fresh number. The page script keeps the table from these ids to callbacks, so
  // unlisten has nothing to look up here and answers null.
  if (name == "plugin:event|listen") return Json(next_listener_.fetch_add(1));
  if (name == "plugin:event|unlisten") return Json(nullptr);
  if (name == "plugin:event|emit") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) return fail("missing event name");
    // An event sent without a payload carries null.
    emit(args["event"].get<std::string>(), args.value("payload", Json(nullptr)));
    return Json(nullptr);
  }
  if (name == "plugin:app|version") return Json(config_.app_version);
  if (name == "plugin:app|name") return Json(config_.product_name);
  if (name == "plugin:app|identifier") return Json(config_.identifier);
  if (name == "plugin:window|close") {
    if (auto r = close_window(target_label()); !r) return fail(r.error());
    return Json(nullptr);
  }
  if (name == "plugin:window|hide") {
    if (auto r = hide_window(target_label()); !r) return fail(r.error());
    return Json(nullptr);
  }
  if (name == "plugin:window|show") {
    if (auto r = show_window(target_label()); !r) return fail(r.error());
    return Json(nullptr);
  }
  if (name == "plugin:window|set_focus") {
    if (auto r = focus_window(target_label()); !r) return fail(r.error());
    return Json(nullptr);
  }
  // A window that cannot be found counts as not visible, and the title below is then empty;
  // neither is an error.
  if (name == "plugin:window|is_visible") return Json(window_visible(target_label()).value_or(false));
  if (name == "plugin:window|title") return Json(find(target_label()) ? find(target_label())->options.title : "");
  // Read from the calling view, whatever label the args hold.
  if (name == "plugin:window|scale_factor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(view)));
  if (name == "plugin:window|outer_size" || name == "plugin:window|outer_position") {
    auto f = window_frame(target_label());
    if (!f) return fail("no window labelled `" + target_label() + "`");
    if (name == "plugin:window|outer_size") return Json{{"width", f->width}, {"height", f->height}};
    return Json{{"x", f->x}, {"y", f->y}};
  }
  // Dragging and the maximize toggle use the caller's own label and ignore one in the args.
  if (name == "plugin:window|start_dragging") {
    auto w = find(label);
    if (!w) return fail("no window labelled `" + label + "`");
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    // The message brings no coordinates, so the pointer is asked where it is now; the move starts
    // from that point with button 1.
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  }
  if (name == "plugin:window|internal_toggle_maximize") {
    auto w = find(label);
    if (!w) return fail("no window labelled `" + label + "`");
    // A window of fixed size is left as it is, and the page still gets null rather than an error.
    if (w->options.resizable) {
      if (gtk_window_is_maximized(GTK_WINDOW(w->window))) gtk_window_unmaximize(GTK_WINDOW(w->window));
      else gtk_window_maximize(GTK_WINDOW(w->window));
    }
    return Json(nullptr);
  }
  if (name == "plugin:process|restart") restart();
  return fail(name + " is not available on this system");
}

}  // namespace klavora::shell
