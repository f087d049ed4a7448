/*
 * An annotator hook that opens nothing: after a screenshot it logs the item's id if the
 * annotate_after_shot setting is on, and otherwise does nothing.
 */
#include "selection/annotator_hook.h"

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {

class NullAnnotatorHook final : public AnnotatorHook {
 public:
  explicit NullAnnotatorHook(App& app) : app_(app) {}
  void after_screenshot(const CaptureItem& item) override {
    const bool wanted = app_.state().settings.with([](const Settings& s) { return s.annotate_after_shot; });
    if (wanted) log::info("klavora_desktop_lib::selection", "annotator not available yet", {{"id", item.id}});
  }

 private:
  // Held by reference and not owned, so the App must outlive the hook.
  App& app_;
};

}  // namespace

std::unique_ptr<AnnotatorHook> make_null_annotator_hook(App& app) { return std::make_unique<NullAnnotatorHook>(app); }

}  // namespace klavora::app
