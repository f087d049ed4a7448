/*
 * Turns a named call from the front end into one run of a command body. The name is looked up in
 * the command table, the entry found decides where the body runs, and the outcome travels back
 * through the reply. An unknown name, refused arguments and a missing body are answered with a
 * failure as well, so the caller is not left waiting.
 */
#include "core/dispatch.h"

#include "core/app.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "klavora/shell/command_call.h"
#include "selection/select_overlay.h"

namespace klavora::app {
namespace {

void run_body(App& app, const CommandSpec& spec, const Json& args, const shell::Reply& reply) {
  // Arguments are checked first, so a malformed call gets the argument error even when the command
  // has no body.
  auto checked = check_args(spec.name, spec.params, args);
  if (!checked) {
    reply(fail(checked.error()));
    return;
  }
  if (!spec.body) {
    // The front end shows a refusal as it is: the user reads words for the user, the log says which.
    log::warn("klavora_desktop_lib::dispatch", "command not in this build", {{"command", std::string(spec.name)}});
    reply(fail(std::string(kNotInThisBuild)));
    return;
  }
  reply(spec.body(app, *checked));
}

}  // namespace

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
  switch (spec->runs) {
    case Runs::sync:
      run_body(app, *spec, call.args, reply);
      return;
    case Runs::task:
      // The task can outlive this call: arguments and reply are moved into it, while the app and
      // the table entry behind `spec` must stay in place until it has run.
      task_pool().submit([&app, spec, args = std::move(call.args), reply = std::move(reply)] {
        run_body(app, *spec, args, reply);
      });
      return;
    case Runs::blocking:
      blocking_pool().submit([&app, spec, args = std::move(call.args), reply = std::move(reply)] {
        run_body(app, *spec, args, reply);
      });
      return;
  }
}

void handle_window_event(App& app, const shell::WindowEventInfo& event) {
  on_select_window_event(app, event);
}

}  // namespace klavora::app
