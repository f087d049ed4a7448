#include "library/library_ops.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/app.h"
#include "core/ops.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "library/capture_dirs.h"
#include "library/capture_index.h"
#include "library/file_names.h"
#include "library/fs_probe.h"
#include "library/library_list.h"

namespace klavora::app::library {

std::filesystem::path movies_dir(AppState& state) {
  auto setting = state.settings.with([](const Settings& s) { return s.movies_dir; });
  return capture_dir(setting, state.default_movies_dir);
}

std::filesystem::path pictures_dir(AppState& state) {
  auto setting = state.settings.with([](const Settings& s) { return s.pictures_dir; });
  return capture_dir(setting, state.default_pictures_dir);
}

std::optional<CaptureItem> find_item(App& app, std::string_view id) {
  return app.state().items.with([&](const std::vector<CaptureItem>& items) -> std::optional<CaptureItem> {
    const CaptureItem* found = find_first(items, id);
    if (!found) return std::nullopt;
    return *found;
  });
}

void add_item(App& app, CaptureItem item) {
  AppState& state = app.state();
  state.items.with([&](std::vector<CaptureItem>& items) {
    add_newest(items, std::move(item));
    save_items(state.captures_path, items);
  });
  broadcast(app);
}

void with_items(App& app, std::string_view id, const std::function<void(CaptureItem&)>& change) {
  AppState& state = app.state();
  state.items.with([&](std::vector<CaptureItem>& items) {
    if (CaptureItem* item = find_first(items, id)) change(*item);
    save_items(state.captures_path, items);
  });
  broadcast(app);
}

void clear_title_suggestion(App& app, std::string_view id) {
  with_items(app, id, [](CaptureItem& item) { item.title_suggestion.reset(); });
}

void record_annotation(App& app, std::string_view id, std::uint64_t bytes, std::uint32_t width, std::uint32_t height) {
  with_items(app, id, [&](CaptureItem& item) {
    item.bytes = bytes;
    item.width = width;
    item.height = height;
    item.thumb.reset();
  });
}

namespace {

// The last creation time handed out by claim_capture_file in this run.
struct Claims {
  std::mutex mutex;
  std::uint64_t last_ms = 0;
};

Claims& claims() {
  static Claims c;
  return c;
}

std::tm local_time_of(std::uint64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

Result<NewCaptureFile> claim_capture_file(App& app, CaptureKind kind, std::optional<std::string_view> label) {
  AppState& state = app.state();
  const bool video = kind == CaptureKind::video;
  const std::filesystem::path folder = video ? movies_dir(state) : pictures_dir(state);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message() + ": cannot create " + folder.string());

  NewCaptureFile out;
  {
    // One claim at a time, so two captures of the same millisecond never share an id.
    std::lock_guard lock(claims().mutex);
    std::uint64_t ms = std::max(now_ms(), claims().last_ms + 1);
    state.items.with([&](const std::vector<CaptureItem>& items) {
      while (find_first(items, capture_id(kind, ms))) ++ms;
    });
    claims().last_ms = ms;
    out.created_at_ms = ms;
    out.id = capture_id(kind, ms);
  }
  const std::string name =
      capture_file_name(video ? "Recording" : "Screenshot", label, video ? "mp4" : "png", local_time_of(out.created_at_ms));
  auto path = reserve_capture_path(folder, name);
  if (!path) return fail(path.error());
  out.path = *path;
  out.file_name = display_file_name(out.path);
  return out;
}

}  // namespace klavora::app::library
