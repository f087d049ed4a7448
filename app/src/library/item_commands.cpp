/*
 * Carries out the commands that change a capture, working on the disk first and the library
 * second. Each looks up what it needs, stops with an error text if that is missing, and then
 * changes the library through with_items or remove_items, which save and broadcast.
 * use_suggested_title is built on rename_item and adds the call to the service. Lookups give
 * copies, so the stored entry can change or vanish between two steps.
 */
#include "library/item_commands.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "core/utf8.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "library/capture_index.h"
#include "library/library_list.h"
#include "library/library_ops.h"
#include "library/local_copies.h"
#include "library/rename.h"
#include "library/service_calls.h"
#include "queue/producers.h"

namespace klavora::app::library {
namespace {

constexpr std::string_view kLog = "klavora_desktop_lib::library";

json::Json kind_props(const CaptureItem& item) { return json::Json{{"kind", kind_text(item.kind)}}; }

// The answer of a delete whose entry left the library while its path was not touched.
std::string left_alone_text(const std::filesystem::path& path, const std::string& what) {
  return "Removed from the library. " + utf8::lossy(path.native()) + " was left where it is: it is " + what +
         ", not a capture file.";
}

}  // namespace

Result<void> delete_item(App& app, std::string_view id) { return delete_item(app, id, system_trash()); }

Result<void> delete_item(App& app, std::string_view id, Trash& trash) {
  // This is a copy, so its path and kind stay usable after remove_items has erased the stored
  // entry.
  auto item = find_item(app, id);
  if (!item) return fail(std::string(kUnknownCapture));
  // The index may name anything at all (a folder, a device): only a capture's own file goes to the
  // Trash. Anything else is left where it is, and the entry still leaves the library.
  const std::optional<std::string> odd = not_a_capture_file(item->path);
  if (!odd) {
    // The file goes first: if this fails, the entry is still there and the delete can be tried
    // again.
    if (auto moved = trash_capture_file(trash, item->path); !moved) return fail(moved.error());
  }

  track(app, "app_item_deleted", json::Json{{"kind", kind_text(item->kind)}, {"shared", item->share_url.has_value()}});

  forget_upload(app, id);
  remove_items(app, id);
  if (odd) {
    log::warn(kLog, "capture file left alone",
              {{"id", std::string(id)}, {"path", item->path.string()}, {"reason", *odd}});
    // Answered as an error so that the text reaches the user, although the entry is gone. A second
    // delete with this id gives "unknown capture".
    return fail(left_alone_text(item->path, *odd));
  }
  return ok();
}

Result<CaptureItem> rename_item(App& app, std::string_view id, std::string_view name) {
  auto item = find_item(app, id);
  if (!item) return fail(std::string(kUnknownCapture));
  auto plan = plan_rename(item->path, name);
  if (!plan) return fail(plan.error());
  // Leaves before the event, the save and the broadcast, since nothing changed.
  if (plan->unchanged) return *item;
  // The disk is changed before the index, so a refused rename leaves the stored path pointing at
  // the file that exists.
  if (auto renamed = apply_rename(item->path, *plan); !renamed) return fail(renamed.error());

  track(app, "app_item_renamed", kind_props(*item));

  // Looks the id up afresh, because the entry may have been removed while the file was being
  // renamed. Path and name change together, so the two stay in step.
  auto updated = with_items(app, id, [&](CaptureItem& stored) {
    stored.path = plan->new_path;
    stored.file_name = plan->new_file_name;
  });
  if (!updated) return fail(std::string(kUnknownCapture));  // the file keeps its new name
  return *updated;
}

Result<void> move_item(App& app, std::string_view id, std::string_view brand_id) {
  AppState& state = app.state();
  const bool known = state.brands.with([&](const std::vector<Brand>& brands) {
    return std::any_of(brands.begin(), brands.end(), [&](const Brand& b) { return b.id == brand_id; });
  });
  if (!known) return fail(std::string(kUnknownBrand));

  // Sent before the capture is looked up, so a move of an unknown capture is counted as well.
  track(app, "app_item_moved", json::Json::object());

  const bool found = with_items(app, id, [&](CaptureItem& item) { item.brand_id = std::string(brand_id); }).has_value();
  if (!found) return fail(std::string(kUnknownCapture));
  return ok();
}

Result<CaptureItem> use_suggested_title(App& app, std::string_view id) {
  auto item = find_item(app, id);
  if (!item) return fail(std::string(kUnknownCapture));
  if (!item->title_suggestion) return fail(std::string(kNoSuggestedTitle));
  const std::string title = *item->title_suggestion;

  // A failure here keeps the suggestion, so it can be applied later. If the file already bears the
  // title, rename_item answers at once and the suggestion is still cleared below.
  auto renamed = rename_item(app, id, title);
  if (!renamed) return fail(renamed.error());
  clear_title_suggestion(app, id);

  if (auto grab = grab_id_of(*item)) {
    // The service gets the title exactly as suggested, not the cleaned file name.
    Result<ServiceRename> step = fail("");
    try {
      step = rename_on_service(app, *grab, title);
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
    // The rename on this computer stands even when the service refuses the title.
    if (!step) log::warn(kLog, "share page keeps its old title", {{"id", std::string(id)}, {"error", step.error()}});
  }
  state_changed(app);
  return *renamed;
}

}  // namespace klavora::app::library
