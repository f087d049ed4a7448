#pragma once
// captures.json: the capture index in the application data folder. One JSON array of captures, newest
// first, pretty-printed with a 2-space indent and no final line break ("[]" when empty).
//
// The index is the only record of share links made earlier, so it is never lost silently: it is written
// atomically (temporary file, flush, rename), and a file that cannot be read as a capture list is moved
// aside as "captures.json.unreadable-<unix ms>" before anything is written over it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"

namespace klavora::app::library {

// The exact file text of the index. A capture whose path is not valid UTF-8 is written with the bad
// bytes replaced (warning "capture path is not valid UTF-8; stored with its bad bytes replaced", `id`):
// one odd name never stops the index, and every share link in it, from being saved.
Result<std::string> encode_index(const std::vector<CaptureItem>& items);

// Captures that leave the library by its 50-item limit are not forgotten: they are appended to
// "captures-set-aside.jsonl" beside the index, one capture per line in the index's compact JSON form,
// oldest addition last. The file only grows; each append rewrites it atomically with the earlier lines
// kept byte for byte (a file that cannot be read is not written over).
inline constexpr const char* kSetAsideFileName = "captures-set-aside.jsonl";
std::filesystem::path set_aside_path(const std::filesystem::path& index_path);
Result<void> append_set_aside(const std::filesystem::path& file, const std::vector<CaptureItem>& items);
// Reads the index text: one JSON array of captures and nothing else; one bad item fails the whole text.
Result<std::vector<CaptureItem>> decode_index(std::string_view text);

// The keep rule applied once after loading: an item stays when it has a share link or when its file
// still has metadata; the survivors keep their order.
std::vector<CaptureItem> keep_loaded_items(std::vector<CaptureItem> items);
// The on-disk rule for the snapshot's copy: `on_disk` = the item's file has metadata.
std::vector<CaptureItem> mark_on_disk(std::vector<CaptureItem> items);

struct LoadedIndex {
  std::vector<CaptureItem> items;
  // Set when the file exists but could not be used; the reader's or the file system's error text.
  std::optional<std::string> unreadable;
  // Where the unusable file was moved; none when nothing was moved (then the owner's next save moves
  // it first, and refuses to write while that is impossible: see `set_aside_first` below).
  std::optional<std::filesystem::path> set_aside;
};

// Reads the index at start-up.
//  - missing file: empty library, no message;
//  - a file that does not read as a capture list: empty library, warning "capture index unreadable;
//    starting empty" (field `error`), and the file is moved aside (warning "unreadable capture index
//    set aside" with `path`);
//  - otherwise the items that pass the keep rule.
LoadedIndex load_items(const std::filesystem::path& index_path);

// Writes the whole list as the index (atomically). Fails when an item cannot be encoded (the file is
// left as it was) or when the write fails. With `*set_aside_first` set (an unreadable index that
// load_items could not move), the file there is moved aside first and the flag cleared; while that
// is impossible nothing is written.
Result<void> write_index(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items,
                         bool* set_aside_first = nullptr);

// write_index that logs instead of answering: "could not encode capture index" or "could not save
// capture index" with field `error`. In the program only library::change_items calls it, with a copy
// of the whole list and no lock held.
void save_items(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items,
                bool* set_aside_first = nullptr);

}  // namespace klavora::app::library
