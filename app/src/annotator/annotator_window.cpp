#include "annotator/annotator_window.h"

#include <string>

#include "core/app.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "windows/popover.h"
#include "windows/prefs_onboarding.h"

namespace klavora::app::annotator {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::annotator";

class PageAnnotatorHook final : public AnnotatorHook {
 public:
  explicit PageAnnotatorHook(App& app) : app_(app) {}

  void after_screenshot(const CaptureItem& item) override {
    if (item.kind != CaptureKind::image) return;
    const bool wanted = app_.state().settings.with([](const Settings& s) { return s.annotate_after_shot; });
    if (!wanted) return;
    track(app_, "app_annotate_opened", json::Json{{"via", "after_shot"}});
    // The screenshot road runs on the blocking pool; the window is the main thread's business. Posting
    // to the shell's loop cannot fail, so there is no hand-over error to log.
    App& app = app_;
    app_.shell().post([&app, id = item.id] {
      if (auto opened = open_annotator_window(app, id); !opened)
        log::warn(kTarget, "annotator did not open", {{"error", opened.error()}});
    });
  }

 private:
  App& app_;
};

}  // namespace

Result<void> open_annotator_window(App& app, std::string_view id) {
  shell::Shell& shell = app.shell();
  const std::string encoded = urlencode(id);
  if (shell.has_window(kAnnotateWindow)) {
    // The query names the capture and the hash the route: a new query loads the page afresh.
    (void)shell.load_page(kAnnotateWindow, "index.html?id=" + encoded + "#annotate");
    (void)shell.show_window(kAnnotateWindow);
    (void)shell.unminimize_window(kAnnotateWindow);
    (void)shell.focus_window(kAnnotateWindow);
    return ok();
  }
  shell::WindowOptions o;
  o.label = kAnnotateWindow;
  o.url = "index.html#annotate&id=" + encoded;
  o.title = "Annotate";
  o.width = 1100;
  o.height = 760;
  o.min_width = 820;
  o.min_height = 560;
  o.resizable = true;
  o.focused = true;
  return shell.create_window(o);
}

Result<void> open_annotator_now(App& app, std::string_view id) {
  hide_popover_window(app);
  track(app, "app_annotate_opened", json::Json{{"via", "menu"}});
  return open_annotator_window(app, id);
}

std::unique_ptr<AnnotatorHook> make_page_annotator_hook(App& app) { return std::make_unique<PageAnnotatorHook>(app); }

}  // namespace klavora::app::annotator
