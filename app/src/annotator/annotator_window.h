#pragma once
// The annotator window ("annotate"): one window that shows the annotate view for one capture, opened
// from a capture's menu or, when the `annotate_after_shot` setting is on, after a screenshot. Opening it
// for another capture points the open window at that capture instead of building a second one.
#include <memory>
#include <string_view>

#include "core/extensions.h"
#include "klavora/base/result.h"

namespace klavora::app {
class App;
}

namespace klavora::app::annotator {

inline constexpr const char* kAnnotateWindow = "annotate";

// Shows the annotator on the capture with this id (percent-encoded into the page address; the id is
// not looked up: the view and save_annotation deal with ids that name nothing). An open window loads
// "index.html?id=<id>#annotate" and is shown, restored and focused (failures ignored); otherwise a new
// 1100 x 760 window (at least 820 x 560, resizable, centred, focused) shows "index.html#annotate&id=<id>".
// The error is the shell's text when the window cannot be built.
Result<void> open_annotator_window(App& app, std::string_view id);

// From a capture's menu: hides the popover, records "app_annotate_opened" {"via": "menu"} (also when the
// window then fails) and opens the window.
Result<void> open_annotator_now(App& app, std::string_view id);

// The screenshot road's hook: for a new image with `annotate_after_shot` on, records
// "app_annotate_opened" {"via": "after_shot"} and hands the opening to the main thread; a window that
// does not open is logged ("annotator did not open", `error`).
std::unique_ptr<AnnotatorHook> make_page_annotator_hook(App& app);

}  // namespace klavora::app::annotator
