#pragma once
// The annotator's commands: `open_annotator`, `save_annotation` and `copy_png_to_clipboard`.
#include <string>

#include "core/command_args.h"

namespace klavora::app {
class App;
}

namespace klavora::app::annotator {

// Puts the PNG on the clipboard: "nothing to copy" for no bytes, the image loader's text for bytes that
// are not a PNG within the limits, or the clipboard's text.
Result<void> copy_png_to_clipboard(App& app, const std::string& png);

Result<Json> open_annotator_command(App& app, const Args& args);
Result<Json> save_annotation_command(App& app, const Args& args);
Result<Json> copy_png_to_clipboard_command(App& app, const Args& args);

}  // namespace klavora::app::annotator
