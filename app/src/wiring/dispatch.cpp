#include "wiring/dispatch.h"

#include "core/app.h"
#include "core/extensions.h"
#include "core/task_lanes.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "klavora/shell/command_call.h"
#include "prompter/prompter.h"
#include "selection/select_overlay.h"
#include "windows/popover.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::dispatch";

// The answer of one call. A body that throws still answers: its caller gets an error text instead of
// a promise that never settles (or, on the main thread, a program that aborts).
Result<Json> answer_of(App& app, const CommandSpec& spec, const Json& args) {
  try {
    auto checked = check_args(spec.name, spec.params, args);
    if (!checked) return fail(checked.error());
    // The front end shows a refusal as it is: the user reads words for the user, the log says which.
    if (!built(spec)) log::warn(kTarget, "command not in this build", {{"command", std::string(spec.name)}});
    return spec.body(app, *checked);
  } catch (const std::exception& e) {
    log::error(kTarget, "command failed", {{"command", std::string(spec.name)}, {"error", e.what()}});
    return fail(std::string(kCommandFault) + ": " + e.what());
  } catch (...) {
    log::error(kTarget, "command failed", {{"command", std::string(spec.name)}, {"error", "unknown exception"}});
    return fail(std::string(kCommandFault) + ".");
  }
}

void run_body(App& app, const CommandSpec& spec, const Json& args, const shell::Reply& reply) {
  reply(answer_of(app, spec, args));
}

}  // namespace

Result<Json> not_built(App&, const Args&) { return fail(std::string(kNotInThisBuild)); }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

void dispatch_command(App& app, shell::CommandCall call, shell::Reply reply) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) {
    reply(fail("Command " + call.name + " not found"));
    return;
  }
  run_command(app, *spec, std::move(call), std::move(reply));
}

void run_command(App& app, const CommandSpec& spec, shell::CommandCall call, shell::Reply reply) {
  switch (spec.runs) {
    case Runs::sync: run_body(app, spec, call.args, reply); return;
    case Runs::task:
      // One lane per command: two calls of one command take effect in the order they were made.
      app.task_lanes().submit(&spec, [&app, &spec, args = std::move(call.args), reply = std::move(reply)] {
        run_body(app, spec, args, reply);
      });
      return;
    case Runs::blocking:
      blocking_pool().submit(
          [&app, &spec, args = std::move(call.args), reply = std::move(reply)] { run_body(app, spec, args, reply); });
      return;
  }
}

void handle_window_event(App& app, const shell::WindowEventInfo& event) {
  on_select_window_event(app, event);
  prompter::on_window_event(app, event);
  app.extensions().camera_bubble->on_window_event(event);
  on_popover_window_event(app, event);
}

}  // namespace klavora::app
