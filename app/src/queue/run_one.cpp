#include "queue/run_one.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include "account/credentials.h"
#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/upload/client.h"
#include "library/library_ops.h"
#include "library/web_link.h"
#include "queue/failure.h"
#include "queue/producers.h"
#include "queue/side_files.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::queue";
constexpr std::chrono::milliseconds kProgressBroadcastEvery{200};
constexpr const char* kLinkNotSavedTitle = "Link copied · library can't be saved";

upload::UploadMeta meta_of(const CaptureItem& item) {
  upload::UploadMeta meta;
  bool video = item.kind == CaptureKind::video;
  meta.kind = std::string(library::kind_text(item.kind));
  meta.file_name = item.file_name;
  meta.content_type = video ? "video/mp4" : "image/png";
  meta.bytes = item.bytes;
  meta.width = item.width;
  meta.height = item.height;
  meta.duration_secs = item.duration_secs;
  meta.quib_id = item.brand_id;
  return meta;
}

// A capture is sent only from a file named as one: an index edited by hand or by another program must not
// turn the queue into a way to send any file of the user's (a key, a document) to the service.
bool has_capture_extension(const CaptureItem& item) {
  std::string ext = item.path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (item.kind == CaptureKind::video) return ext == ".mp4" || ext == ".mov" || ext == ".m4v";
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

RunOutcome outcome_of(const upload::UploadError& error, std::string reason) {
  switch (queue::judge(error).verdict) {
    case queue::Verdict::session_dead: return RunOutcome::session_dead();
    case queue::Verdict::permanent: return RunOutcome::permanent(std::move(reason));
    case queue::Verdict::transient: break;
  }
  return RunOutcome::transient(std::move(reason));
}

RunOutcome failed(App& app, const queue::Entry& entry, const CaptureItem& item, const std::string& service,
                  const upload::UploadError& error) {
  if (error.is<upload::UploadError::Cancelled>()) {
    set_upload_stage(app, entry.id, std::nullopt);
    log::info(kTarget, "upload cancelled; the capture was deleted", {{"id", entry.id}});
    return RunOutcome::gone();
  }
  std::string reason = queue::short_reason(error);
  log::warn(kTarget, "upload attempt failed", {{"id", entry.id}, {"error", error.text()}, {"service", service}});
  auto judged = queue::judge(error);
  track(app, "app_upload_failed",
        Json{{"kind", library::kind_text(item.kind)},
             {"cause", judged.cause},
             {"verdict", queue::verdict_text(judged.verdict)},
             {"attempt", entry.attempts + 1}});
  return outcome_of(error, std::move(reason));
}

void announce(App& app, const WorkerEnv& env, const CaptureItem& item, const upload::Uploaded& uploaded,
              Anonymous anonymous) {
  copy_text(app, uploaded.share_url);
  // The link is on the clipboard, but it is not announced as stored while the library cannot be saved
  // (it stays on the capture in memory and is written when the library can be).
  if (auto unsaved = library::index_unsaved(app)) {
    library::tell_index_unsaved(app, *unsaved, kLinkNotSavedTitle);
  } else {
    auto notice = upload_notice(anonymous == Anonymous::yes, uploaded.rolled_off, uploaded.expires_at, env.now_ms());
    show_hud_msg(app, notice.title, notice.body, item.id, HudProgress::off, kHudNoticeMs);
  }
  if (env.play_sound) env.play_sound(app, "Pop");
  bool open_page = app.state().settings.with([](const Settings& s) { return s.open_after_upload; });
  if (open_page) {
    if (auto opened = app.shell().open_url(uploaded.share_url); !opened)
      log::warn(kTarget, "share page did not open", {{"error", opened.error()}});
  }
}

}  // namespace

RunOutcome run_one(App& app, const WorkerEnv& env, const queue::Entry& entry, const upload::Auth& auth,
                   Anonymous anonymous) {
  // 1.–3. The capture must still be in the list, without a link, and its file non-empty on disk.
  auto item = library::find_item(app, entry.id);
  if (!item) return RunOutcome::permanent("that capture is no longer in the list");
  // A capture that already has its link is done; its "queued" stage goes with the entry. One saved
  // over since it was shared goes up again.
  if (item->share_url && !entry.replace_link) {
    set_upload_stage(app, entry.id, std::nullopt);
    return RunOutcome::done(false);
  }
  if (!has_capture_extension(*item)) {
    log::warn(kTarget, "not a recording or screenshot file, not uploaded", {{"id", entry.id}, {"path", item->path}});
    return RunOutcome::permanent("that file is not a recording or a screenshot");
  }
  struct stat info {};
  if (::stat(item->path.c_str(), &info) != 0) return RunOutcome::permanent("the file is no longer on this computer");
  // An empty file would be refused by the client on every attempt: it is given up at once.
  if (S_ISREG(info.st_mode) && info.st_size == 0) return RunOutcome::permanent(std::string(queue::kEmptyFileReason));

  // 4. The card shows the upload starting.
  set_upload_stage(app, entry.id, UploadUploading{0, item->bytes});
  state_changed(app);

  // 5.–8. The client for this attempt.
  std::string service = app.state().settings.with([](const Settings& s) { return s.service_url; });
  auto meta = meta_of(*item);
  auto last_broadcast = std::chrono::steady_clock::now();
  auto client = upload::Client::create(service, auth);
  if (!client) return failed(app, entry, *item, service, client.error());
  if (std::holds_alternative<upload::Auth::Bearer>(auth.value)) {
    *client = std::move(*client).with_refresh([&app]() -> std::optional<upload::Auth> {
      auto token = account_bearer(app, ForceRefresh::yes);
      if (!token) return std::nullopt;
      return upload::Auth::bearer(std::move(*token));
    });
  }

  // 9. The upload itself; the progress callback stops it when the capture was deleted meanwhile.
  auto progress = [&](std::uint64_t sent, std::uint64_t total) {
    if (!library::find_item(app, entry.id)) return false;
    set_upload_stage(app, entry.id, UploadUploading{sent, total});
    auto now = std::chrono::steady_clock::now();
    if (now - last_broadcast < kProgressBroadcastEvery && sent != total) return true;
    state_changed(app);
    last_broadcast = now;
    return true;
  };
  auto uploaded = client->upload(item->path, meta, progress);
  if (!uploaded) return failed(app, entry, *item, service, uploaded.error());
  // The client reads only web addresses as links; checked again here, where the link is opened,
  // copied and stored.
  if (!library::is_web_link(uploaded->share_url)) {
    return failed(app, entry, *item, service, upload::UploadError::Message{"the service answered without a web link"});
  }

  // 11. The link lands on the capture.
  set_upload_stage(app, entry.id, std::nullopt);
  std::uint64_t uploaded_at = env.now_ms();
  std::optional<std::string> replaced;
  library::with_items(app, entry.id, [&](CaptureItem& it) {
    if (it.share_url && *it.share_url != uploaded->share_url) replaced = it.share_url;
    it.share_url = uploaded->share_url;
    it.expires_at_ms = uploaded->expires_at;
    it.uploaded_at_ms = uploaded_at;
  });
  if (replaced)
    log::info(kTarget, "shared capture uploaded again; its link changed",
              {{"id", entry.id}, {"old_url", *replaced}, {"url", uploaded->share_url}});
  if (entry.announce) announce(app, env, *item, *uploaded, anonymous);

  send_poster(app, env, *client, *item, uploaded->id);
  if (item->kind == CaptureKind::video) {
    send_audio(app, env, *client, *item, uploaded->id);
    send_cursor(app, *client, *item, uploaded->id);
  }

  log::info(kTarget, "upload finished",
            {{"id", entry.id}, {"url", uploaded->share_url}, {"anonymous", anonymous == Anonymous::yes}});
  if (env.refresh_remote) env.refresh_remote(app);
  track(app, "app_upload_done",
        Json{{"kind", library::kind_text(item->kind)},
             {"size", size_bucket(item->bytes)},
             {"anonymous", anonymous == Anonymous::yes},
             {"manual", entry.manual},
             {"backlog", !entry.announce}});
  if (env.sweep_local_copies) env.sweep_local_copies(app);
  return RunOutcome::done(true);
}

}  // namespace klavora::app
