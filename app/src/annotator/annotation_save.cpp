#include "annotator/annotation_save.h"

#include <filesystem>
#include <system_error>

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "library/fs_probe.h"
#include "library/library_ops.h"
#include "klavora/base/no_replace.h"
#include "library/thumbnails.h"
#include "library/thumbs.h"
#include "queue/producers.h"

namespace klavora::app::annotator {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "klavora_desktop_lib::annotator";

Result<CaptureItem> save_over(App& app, const CaptureItem& item, const std::string& png, shell::PictureSize size) {
  // 1. The new picture replaces the old one whole, or not at all.
  if (auto written = files::write_atomic(item.path, png); !written) return fail(written.error());

  // 2.–4. The old thumbnail goes; the item takes the new size; a new thumbnail follows.
  if (auto thumb = library::thumb_path(app.state().thumbs_dir, item.id)) {
    std::error_code ignored;
    fs::remove(*thumb, ignored);
  }
  library::record_annotation(app, item.id, png.size(), size.width, size.height);
  library::spawn_make_thumb(app, item.id, item.path);

  // 5. A shared picture's link shows the old picture until it is uploaded again.
  if (item.share_url && auto_upload_on(app)) {
    resume_queue(app);
    const CaptureItem current = library::find_item(app, item.id).value_or(item);
    enqueue_upload(app, current, Manual::yes, Announce::yes, ReplaceLink::yes);
    state_changed(app);
  }

  log::info(kTarget, "annotation saved over the original",
            {{"id", item.id}, {"width", std::to_string(size.width)}, {"height", std::to_string(size.height)}});
  auto saved = library::find_item(app, item.id);
  if (!saved) return fail(std::string("unknown capture"));
  return *saved;
}

// Moves the written temporary file to the first annotated name nobody has taken. A name is taken by any
// entry at all (file, folder, link); it is claimed by the rename itself, so nothing is ever replaced.
Result<fs::path> publish_copy(const fs::path& folder, const std::string& stem, const fs::path& temp) {
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate = folder / annotated_copy_name(stem, n);
    auto moved = files::rename_no_replace(temp, candidate);
    if (moved) return candidate;
    if (moved.error().kind != files::RenameFailure::target_exists) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return fail(moved.error().text + ": cannot create " + candidate.string());
    }
  }
}

Result<CaptureItem> save_copy(App& app, const CaptureItem& source, const std::string& png, shell::PictureSize size) {
  // 1.–2. The source's folder, made when it went missing.
  const fs::path folder = source.path.parent_path();
  if (folder.empty()) return fail(std::string("capture has no folder"));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message() + ": cannot create " + folder.string());

  // 3.–4. Written whole under a hidden name first, then given the first free annotated name.
  const std::string stem = source.path.stem().native();
  auto temp = files::write_temp(folder, "annotated.png", png);
  if (!temp) return fail(temp.error());
  auto path = publish_copy(folder, stem, *temp);
  if (!path) return fail(path.error());
  files::sync_dir(folder);

  // 5.–7. A new capture, first in the library, with its thumbnail and, when that is on, its upload.
  const auto claimed = library::claim_capture_id(app, CaptureKind::image);
  CaptureItem copy;
  copy.id = claimed.id;
  copy.kind = CaptureKind::image;
  copy.path = *path;
  copy.file_name = library::display_file_name(*path);
  copy.created_at_ms = claimed.created_at_ms;
  copy.bytes = png.size();
  copy.width = size.width;
  copy.height = size.height;
  copy.brand_id = source.brand_id;
  copy.on_disk = true;
  library::add_item(app, copy);
  library::spawn_make_thumb(app, copy.id, copy.path);
  maybe_auto_upload(app, copy);

  log::info(kTarget, "annotation saved as a copy", {{"id", copy.id}, {"path", copy.path.string()}});
  return copy;
}

}  // namespace

std::string annotated_copy_name(std::string_view stem, std::uint64_t n) {
  const std::string suffix = n <= 1 ? std::string(" (annotated).png") : " (annotated) " + std::to_string(n) + ".png";
  std::string_view kept = stem.empty() ? std::string_view("Screenshot") : stem;
  if (kept.size() + suffix.size() > library::kMaxFileNameBytes)
    kept = text::cut_utf8(kept, library::kMaxFileNameBytes - suffix.size());
  return std::string(kept) + suffix;
}

Result<CaptureItem> save_annotation(App& app, std::string_view id, const std::string& png, bool as_copy) {
  auto item = library::find_item(app, id);
  if (!item) return fail(std::string("unknown capture"));
  if (item->kind != CaptureKind::image) return fail(std::string("only screenshots can be annotated"));
  if (png.empty()) return fail(std::string("nothing to save"));
  auto size = shell::decode_png(png, kAnnotationLimits);
  if (!size) return fail(size.error());
  return as_copy ? save_copy(app, *item, png, *size) : save_over(app, *item, png, *size);
}

}  // namespace klavora::app::annotator
