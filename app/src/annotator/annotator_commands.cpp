/*
 * Adapts command arguments to the annotator's functions and their results to JSON: a failure
 * passes on its error text, and success answers null or, for a saved annotation, the capture item.
 */
#include "annotator/annotator_commands.h"

#include "annotator/annotation_save.h"
#include "annotator/annotator_window.h"
#include "core/app.h"

namespace klavora::app::annotator {

Result<void> copy_png_to_clipboard(App& app, const std::string& png) {
  if (png.empty()) return fail(std::string("nothing to copy"));
  // Decoded only as a check, under the same limits as saving; the size is discarded and the shell
  // receives the original bytes, not a re-encoded picture.
  if (auto size = shell::decode_png(png, kAnnotationLimits); !size) return fail(size.error());
  return app.shell().copy_png(png);
}

Result<Json> open_annotator_command(App& app, const Args& args) {
  if (auto opened = open_annotator_now(app, args.text("id")); !opened) return fail(opened.error());
  return Json(nullptr);
}

Result<Json> save_annotation_command(App& app, const Args& args) {
  auto saved = save_annotation(app, args.text("id"), args.bytes("bytes"), args.boolean("asCopy"));
  if (!saved) return fail(saved.error());
  auto answer = library::item_to_json(*saved);
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<Json> copy_png_to_clipboard_command(App& app, const Args& args) {
  if (auto copied = copy_png_to_clipboard(app, args.bytes("bytes")); !copied) return fail(copied.error());
  return Json(nullptr);
}

}  // namespace klavora::app::annotator
