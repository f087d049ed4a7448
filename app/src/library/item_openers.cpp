/*
 * Shows, opens or copies what belongs to a capture, leaving the library as it is. The commands for
 * one capture share a path: lookup fetches a copy, web_link_of vets the link where one is needed,
 * the event is sent, and the shell or the clipboard does the rest. The event therefore counts
 * attempts that passed these checks, not successes.
 */
#include "library/item_openers.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/track.h"
#include "core/utf8.h"
#include "klavora/base/json.h"
#include "library/item_commands.h"
#include "library/library_ops.h"
#include "library/web_link.h"
#include "windows/popover.h"

namespace klavora::app::library {
namespace {

json::Json kind_props(const CaptureItem& item) { return json::Json{{"kind", kind_text(item.kind)}}; }

Result<CaptureItem> lookup(App& app, std::string_view id) {
  auto item = find_item(app, id);
  if (!item) return fail(std::string(kUnknownCapture));
  return *item;
}

// The share link of a capture that has one and whose link is a web address.
Result<std::string> web_link_of(const CaptureItem& item) {
  // Two separate errors, so the user can tell a capture without a link from one whose link cannot
  // be opened.
  if (!item.share_url) return fail(std::string(kNotShared));
  if (!is_web_link(*item.share_url)) return fail(std::string(kNotAWebLink));
  return *item.share_url;
}

}  // namespace

Result<void> reveal_item(App& app, std::string_view id) {
  auto item = lookup(app, id);
  if (!item) return fail(item.error());
  track(app, "app_item_revealed", kind_props(*item));
  std::error_code ec;
  // Resolves links and relative parts, and needs the file to exist: for a missing file the
  // system's message is the answer, after the event has gone out.
  auto canonical = std::filesystem::canonical(item->path, ec);
  if (ec) return fail(ec.message());
  return app.shell().reveal_path(canonical);
}

Result<void> open_item(App& app, std::string_view id) {
  auto item = lookup(app, id);
  if (!item) return fail(item.error());
  // Hidden before the file opens, and not brought back if opening fails.
  hide_popover_window(app);
  track(app, "app_item_opened", kind_props(*item));
  return app.shell().open_path(item->path);
}

Result<void> copy_item_path(App& app, std::string_view id) {
  auto item = lookup(app, id);
  if (!item) return fail(item.error());
  track(app, "app_path_copied", kind_props(*item));
  // Bytes that are not UTF-8 are replaced, so for such a path the copied text does not match the
  // name on disk.
  copy_text(app, utf8::lossy(item->path.native()));
  return ok();
}

Result<void> copy_item_link(App& app, std::string_view id) {
  auto item = lookup(app, id);
  if (!item) return fail(item.error());
  auto link = web_link_of(*item);
  if (!link) return fail(link.error());
  track(app, "app_link_copied", kind_props(*item));
  copy_text(app, *link);
  return ok();
}

Result<void> open_item_link(App& app, std::string_view id) {
  auto item = lookup(app, id);
  if (!item) return fail(item.error());
  auto link = web_link_of(*item);
  // Checked before the popover hides, so a refused link leaves it open and sends no event.
  if (!link) return fail(link.error());
  hide_popover_window(app);
  track(app, "app_share_page_opened", kind_props(*item));
  return app.shell().open_url(*link);
}

Result<void> open_capture_folder(App& app) {
  // This is the folder for recordings; screenshots are written to pictures_dir, which has its own
  // setting.
  const std::filesystem::path folder = movies_dir(app.state());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows in the open below
  hide_popover_window(app);
  track(app, "app_capture_folder_opened", json::Json{{"via", "popover"}});
  return app.shell().open_path(folder);
}

}  // namespace klavora::app::library
