#include "library/capture_index.h"

#include <sys/stat.h>

#include <set>
#include <system_error>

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

namespace {

// Appends whole lines to the set-aside file, keeping its earlier lines byte for byte.
Result<void> append_lines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  if (lines.empty()) return ok();
  std::string text;
  auto earlier = files::read_all(file);
  if (earlier) {
    text = std::move(*earlier);
    if (!text.empty() && text.back() != '\n') text += '\n';  // an earlier line cut short stays whole
  } else if (!files::is_not_found(earlier.error())) {
    return fail(earlier.error());  // never write over what cannot be read
  }
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);  // a failure shows in the write
  }
  return files::write_atomic(file, text, 0600);  // share links: the user's alone
}

}  // namespace

Result<void> append_set_aside(const std::filesystem::path& file, const std::vector<CaptureItem>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    auto line = json::dump_compact(item_to_json_replacing(item));
    if (!line) return fail(line.error());
    lines.push_back(std::move(*line));
  }
  return append_lines(file, lines);
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

// The raw text of each element of the one top-level array in `text`. Strings are stepped over whole
// (with their escapes) and brackets counted, so a comma or bracket inside an element does not end it;
// whether each element is itself good JSON is not looked at here.
Result<std::vector<std::string_view>> split_entries(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t n = text.size();
  auto skip_space = [&] {
    while (pos < n && is_json_space(text[pos])) ++pos;
  };
  skip_space();
  if (pos >= n || text[pos] != '[') return fail("expected a JSON array of captures");
  ++pos;
  std::vector<std::string_view> out;
  skip_space();
  if (pos < n && text[pos] == ']') {
    ++pos;
  } else {
    for (;;) {
      const std::size_t start = pos;
      int depth = 0;
      bool in_string = false;
      for (; pos < n; ++pos) {
        const char c = text[pos];
        if (in_string) {
          if (c == '\\') ++pos;
          else if (c == '"') in_string = false;
          continue;
        }
        if (c == '"') {
          in_string = true;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (depth == 0) break;
          --depth;
        } else if (c == ',' && depth == 0) {
          break;
        }
      }
      if (pos >= n) return fail("the list of captures is cut short");
      const std::string_view entry = trim_json_space(text.substr(start, pos - start));
      if (entry.empty()) return fail("an empty entry in the list of captures");
      out.push_back(entry);
      if (text[pos] == ']') {
        ++pos;
        break;
      }
      if (text[pos] != ',') return fail("the list of captures is broken");
      ++pos;
    }
  }
  skip_space();
  if (pos != n) return fail("text after the list of captures");
  return out;
}

// An entry's bytes on one line: white space outside strings left out, a line break inside a string
// (only in an entry that is not good JSON) written as its escape.
std::string one_line(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  bool in_string = false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (in_string) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
        if (c == '\\' && i + 1 < entry.size()) {
          const char next = entry[++i];
          if (next == '\n') out += "n";
          else if (next == '\r') out += "r";
          else out += next;
        } else if (c == '"') {
          in_string = false;
        }
      }
      continue;
    }
    if (is_json_space(c)) continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

}  // namespace

Result<DecodedIndex> decode_index_entries(std::string_view text) {
  auto entries = split_entries(text);
  if (!entries) {
    // The parser's words say best what is wrong with a file that is not one list.
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error());
    return fail(entries.error());
  }
  DecodedIndex out;
  out.items.reserve(entries->size());
  for (std::size_t index = 0; index < entries->size(); ++index) {
    const std::string_view entry = (*entries)[index];
    auto parsed = json::parse_strict(entry);
    Result<CaptureItem> item = parsed ? item_from_json(*parsed) : Result<CaptureItem>(fail(parsed.error()));
    if (item) {
      out.items.push_back(std::move(*item));
    } else {
      out.bad.push_back({index, one_line(entry), item.error()});
    }
  }
  return out;
}

std::size_t renew_repeated_ids(std::vector<CaptureItem>& items) {
  std::set<std::string> taken;
  for (const auto& item : items) taken.insert(item.id);
  std::set<std::string> seen;
  std::size_t renewed = 0;
  for (auto& item : items) {
    if (seen.insert(item.id).second) continue;
    std::uint64_t ms = item.created_at_ms;
    std::string fresh = capture_id(item.kind, ms);
    while (taken.contains(fresh)) fresh = capture_id(item.kind, ++ms);
    log::warn(kLog, "repeated capture id given a fresh one", {{"id", item.id}, {"new_id", fresh}});
    taken.insert(fresh);
    seen.insert(fresh);
    item.id = std::move(fresh);
    ++renewed;
  }
  return renewed;
}

Result<std::vector<CaptureItem>> decode_index(std::string_view text) {
  auto decoded = decode_index_entries(text);
  if (!decoded) return fail(decoded.error());
  if (!decoded->bad.empty()) {
    const auto& bad = decoded->bad.front();
    return fail("capture " + std::to_string(bad.index) + ": " + bad.error);
  }
  return std::move(decoded->items);
}

std::vector<CaptureItem> keep_loaded_items(std::vector<CaptureItem> items) {
  std::erase_if(items, [](const CaptureItem& it) { return !it.share_url && !has_metadata(it.path); });
  return items;
}

std::vector<CaptureItem> mark_on_disk(std::vector<CaptureItem> items) {
  for (auto& it : items) it.on_disk = has_metadata(it.path);
  return items;
}

namespace {

// An index that had to be moved aside leaves an empty one in its place: the folder still shows that
// it has held a library (nothing is brought in from elsewhere over it), and the next start reads it.
void write_empty_index(const std::filesystem::path& index_path) {
  if (auto r = files::write_atomic(index_path, "[]", 0600); !r)
    log::warn(kLog, "empty capture index not written", {{"path", index_path.string()}, {"error", r.error()}});
}

}  // namespace

LoadedIndex load_items(const std::filesystem::path& index_path) {
  LoadedIndex out;
  auto text = files::read_all(index_path);
  if (!text) {
    if (files::is_not_found(text.error())) return out;
    // Something is there but cannot be read (no permission, a folder, an I/O error): keep it safe
    // from the next save all the same.
    out.unreadable = text.error();
    out.set_aside = set_aside_now(index_path);
    if (out.set_aside) write_empty_index(index_path);
    return out;
  }
  auto decoded = decode_index_entries(*text);
  if (!decoded) {
    log::warn(kLog, "capture index unreadable; starting empty", {{"error", decoded.error()}});
    out.unreadable = decoded.error();
    out.set_aside = set_aside_now(index_path);
    if (out.set_aside) write_empty_index(index_path);
    return out;
  }
  out.ids_renewed = renew_repeated_ids(decoded->items);
  if (!decoded->bad.empty() || out.ids_renewed > 0) {
    // What did not read is kept beside the index before the index is written again without it.
    std::vector<std::string> lines;
    for (const auto& bad : decoded->bad) {
      log::warn(kLog, "capture index entry unreadable; set aside", {{"index", bad.index}, {"error", bad.error}});
      lines.push_back(bad.text);
    }
    bool kept = true;
    if (auto appended = append_lines(set_aside_path(index_path), lines); !appended) {
      log::warn(kLog, "unreadable capture index entries could not be set aside",
                {{"count", lines.size()}, {"error", appended.error()}});
      // Then the whole file, every byte of it, goes aside instead.
      out.set_aside = set_aside_now(index_path);
      if (!out.set_aside) {
        out.unreadable = "unreadable entries could not be set aside: " + appended.error();
        kept = false;
      }
    } else {
      out.entries_set_aside = lines.size();
    }
    if (kept) {
      if (auto r = write_index(index_path, decoded->items); !r) log::warn(kLog, r.error());
    }
  }
  out.items = keep_loaded_items(std::move(decoded->items));
  return out;
}

bool held_an_index(const std::filesystem::path& index_path) {
  struct stat info {};
  if (::lstat(index_path.c_str(), &info) == 0) return true;
  if (::lstat(set_aside_path(index_path).c_str(), &info) == 0) return true;
  std::error_code ec;
  const std::string aside_prefix = index_path.filename().string() + ".unreadable-";
  for (std::filesystem::directory_iterator it(index_path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(aside_prefix)) return true;
  return false;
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

Result<void> save_items(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items,
                        bool* set_aside_first, bool quiet) {
  const auto level = quiet ? log::Level::debug : log::Level::warn;
  auto text = encode_index(items);
  if (!text) {
    log::write(kLog, level, "could not encode capture index", {{"error", text.error()}});
    return fail(text.error());
  }
  if (auto r = write_index_text(index_path, *text, set_aside_first); !r) {
    log::write(kLog, level, "could not save capture index", {{"error", r.error()}});
    return r;
  }
  return ok();
}

}  // namespace klavora::app::library
