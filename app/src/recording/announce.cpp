#include "recording/announce.h"

#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "library/library_ops.h"
#include "queue/producers.h"
#include "windows/hud.h"

namespace klavora::app {

void announce_capture(App& app, const CaptureItem& item, const std::string& title, const std::string& body) {
  AppState& state = app.state();
  const bool signed_in = state.tokens.with([](const std::optional<Tokens>& t) { return t.has_value(); });
  const bool progress = state.settings.with([](const Settings& s) { return s.upload_progress; });
  // The capture's file is there, but when the library could not be saved that is what the user is
  // told instead of "saved" (the library keeps the capture in memory and writes it when it can).
  const std::optional<std::string> unsaved = library::index_unsaved(app);
  if (signed_in && maybe_auto_upload(app, item)) {
    if (unsaved) {
      library::tell_index_unsaved(app, *unsaved);
    } else if (progress) {
      show_hud_msg(app, "Uploading", "", item.id, HudProgress::on, kUploadProgressNoticeMs);
    } else {
      show_hud_msg(app, "Uploading", kUploadHintBody, item.id, HudProgress::off, kUploadHintNoticeMs);
    }
    return;
  }
  // The path and its notice come before the capture is queued: an upload that ended first would have its
  // link on the clipboard written over by the path, and its notice by this one.
  copy_text(app, item.path.string());
  if (unsaved) {
    library::tell_index_unsaved(app, *unsaved);
  } else {
    show_hud_msg(app, title, body, item.id, HudProgress::off, kHudNoticeMs);
  }
  if (!signed_in) (void)maybe_auto_upload(app, item);
}

}  // namespace klavora::app
