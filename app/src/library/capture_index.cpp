#include "library/capture_index.h"

#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/no_replace.h"
#include "library/fs_probe.h"

namespace klavora::app::library {
namespace {

constexpr std::string_view kLog = "klavora_desktop_lib::library";

// Moves the file aside now; none when it stays in place (the owner's next save then tries again).
std::optional<std::filesystem::path> set_aside_now(const std::filesystem::path& index_path) {
  auto moved = files::set_aside(index_path);
  if (moved) {
    log::warn(kLog, "unreadable capture index set aside", {{"path", moved->string()}});
    return *moved;
  }
  log::warn(kLog, "unreadable capture index could not be set aside",
            {{"path", index_path.string()}, {"error", moved.error()}});
  return std::nullopt;
}

}  // namespace

Result<std::string> encode_index(const std::vector<CaptureItem>& items) {
  json::Json list = json::Json::array();
  for (const auto& item : items) {
    bool replaced = false;
    list.push_back(item_to_json_replacing(item, &replaced));
    if (replaced)
      log::warn(kLog, "capture path is not valid UTF-8; stored with its bad bytes replaced", {{"id", item.id}});
  }
  return json::dump_pretty(list);
}

std::filesystem::path set_aside_path(const std::filesystem::path& index_path) {
  return index_path.parent_path() / kSetAsideFileName;
}

Result<void> append_set_aside(const std::filesystem::path& file, const std::vector<CaptureItem>& items) {
  if (items.empty()) return ok();
  std::string text;
  auto earlier = files::read_all(file);
  if (earlier) {
    text = std::move(*earlier);
    if (!text.empty() && text.back() != '\n') text += '\n';  // an earlier line cut short stays whole
  } else if (!files::is_not_found(earlier.error())) {
    return fail(earlier.error());  // never write over what cannot be read
  }
  for (const auto& item : items) {
    auto line = json::dump_compact(item_to_json_replacing(item));
    if (!line) return fail(line.error());
    text += *line;
    text += '\n';
  }
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);  // a failure shows in the write
  }
  return files::write_atomic(file, text, 0600);  // share links: the user's alone
}

Result<std::vector<CaptureItem>> decode_index(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array()) return fail("expected a JSON array of captures");
  std::vector<CaptureItem> items;
  items.reserve(parsed->size());
  std::size_t index = 0;
  for (const auto& v : *parsed) {
    auto item = item_from_json(v);
    if (!item) return fail("capture " + std::to_string(index) + ": " + item.error());
    items.push_back(std::move(*item));
    ++index;
  }
  return items;
}

std::vector<CaptureItem> keep_loaded_items(std::vector<CaptureItem> items) {
  std::erase_if(items, [](const CaptureItem& it) { return !it.share_url && !has_metadata(it.path); });
  return items;
}

std::vector<CaptureItem> mark_on_disk(std::vector<CaptureItem> items) {
  for (auto& it : items) it.on_disk = has_metadata(it.path);
  return items;
}

LoadedIndex load_items(const std::filesystem::path& index_path) {
  LoadedIndex out;
  auto text = files::read_all(index_path);
  if (!text) {
    if (files::is_not_found(text.error())) return out;
    // Something is there but cannot be read (no permission, a folder, an I/O error): keep it safe
    // from the next save all the same.
    out.unreadable = text.error();
    out.set_aside = set_aside_now(index_path);
    return out;
  }
  auto items = decode_index(*text);
  if (!items) {
    log::warn(kLog, "capture index unreadable; starting empty", {{"error", items.error()}});
    out.unreadable = items.error();
    out.set_aside = set_aside_now(index_path);
    return out;
  }
  out.items = keep_loaded_items(std::move(*items));
  return out;
}

namespace {

// Writes encoded index text, first moving aside an unreadable index that is still in place.
Result<void> write_index_text(const std::filesystem::path& index_path, const std::string& text, bool* set_aside_first) {
  if (set_aside_first && *set_aside_first) {
    auto moved = files::set_aside(index_path);
    if (!moved) {
      // The file may have gone meanwhile (the user moved it): then there is nothing left to protect.
      if (has_metadata(index_path)) return fail("unreadable index could not be set aside: " + moved.error());
    } else {
      log::warn(kLog, "unreadable capture index set aside", {{"path", moved->string()}});
    }
    *set_aside_first = false;
  }
  if (index_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(index_path.parent_path(), ec);  // a failure shows in the write
  }
  return files::write_atomic(index_path, text, 0600);  // share links: the user's alone
}

}  // namespace

Result<void> write_index(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items,
                         bool* set_aside_first) {
  auto text = encode_index(items);
  if (!text) return fail("could not encode capture index: " + text.error());
  if (auto r = write_index_text(index_path, *text, set_aside_first); !r)
    return fail("could not save capture index: " + r.error());
  return ok();
}

void save_items(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items, bool* set_aside_first) {
  auto text = encode_index(items);
  if (!text) {
    log::warn(kLog, "could not encode capture index", {{"error", text.error()}});
    return;
  }
  if (auto r = write_index_text(index_path, *text, set_aside_first); !r)
    log::warn(kLog, "could not save capture index", {{"error", r.error()}});
}

}  // namespace klavora::app::library
