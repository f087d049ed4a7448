/*
 * Adapts the teleprompter functions to the command interface, turning their results into JSON or
 * an error text.
 */
#include "prompter/prompter_commands.h"

#include "prompter/prompter.h"

namespace klavora::app::prompter {

Result<Json> get_prompter_command(App& app, const Args&) { return to_json(load(app)); }

Result<Json> save_prompter_command(App& app, const Args& args) {
  // A field that arrives as none keeps its stored value. The answer is null even if the write
  // fails, since store only logs that.
  save_prompter(app, args.opt_text("script"), args.opt_u32("speed"), args.opt_u32("size"),
                args.opt_boolean("autoplay"));
  return Json(nullptr);
}

Result<Json> open_prompter_command(App& app, const Args&) {
  if (auto opened = open(app); !opened) return fail(opened.error());
  return Json(nullptr);
}

Result<Json> close_prompter_command(App& app, const Args&) {
  close_prompter(app);
  return Json(nullptr);
}

}  // namespace klavora::app::prompter
