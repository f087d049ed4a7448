#pragma once
// captures.json: the capture index in the application data folder. One JSON array of captures, newest
// first, pretty-printed with a 2-space indent and no final line break ("[]" when empty).
//
// The index is the only record of share links made earlier, so it is never lost silently: it is written
// atomically (temporary file, flush, rename); a file that is not one list of entries is moved aside as
// "captures.json.unreadable-<unix ms>" before anything is written over it, and an entry that does not
// read as a capture is kept in captures-set-aside.jsonl while the others load.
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

// Reads the index text entry by entry. Fails only when the text is not one JSON array; an entry that
// does not read as a capture (not JSON, a key twice, a required key missing or of the wrong type) is
// kept aside with its text, compacted (white space outside strings left out, a line break inside a
// string written as an escape), and the other entries read on.
struct DecodedIndex {
  struct Bad {
    std::size_t index = 0;  // its place in the array, from 0
    std::string text;       // the entry's own bytes, on one line
    std::string error;
  };
  std::vector<CaptureItem> items;
  std::vector<Bad> bad;
};
Result<DecodedIndex> decode_index_entries(std::string_view text);

// Gives every capture whose id an earlier one (nearer the front) already has a fresh id of its kind:
// "v"/"i" and the first millisecond from its creation time on whose id no capture has (warning
// "repeated capture id given a fresh one", `id`, `new_id`). Answers how many it renamed.
std::size_t renew_repeated_ids(std::vector<CaptureItem>& items);

// The keep rule applied once after loading: an item stays when it has a share link or when its file
// still has metadata; the survivors keep their order.
std::vector<CaptureItem> keep_loaded_items(std::vector<CaptureItem> items);
// The on-disk rule for the snapshot's copy: `on_disk` = the item's file has metadata.
std::vector<CaptureItem> mark_on_disk(std::vector<CaptureItem> items);

struct LoadedIndex {
  std::vector<CaptureItem> items;
  // Set when the file exists but could not be used whole; the reader's or the file system's error text.
  std::optional<std::string> unreadable;
  // Where the whole file was moved; none when nothing was moved (then, with `unreadable` set, the
  // owner's next save moves it first, and refuses to write while that is impossible: see
  // `set_aside_first` below).
  std::optional<std::filesystem::path> set_aside;
  // Entries that did not read as captures, now at the end of captures-set-aside.jsonl.
  std::size_t entries_set_aside = 0;
  // Captures whose repeated id was renewed.
  std::size_t ids_renewed = 0;
};

// Reads the index at start-up.
//  - missing file: empty library, no message;
//  - a file that is not one JSON array of entries: empty library, warning "capture index unreadable;
//    starting empty" (field `error`); the file is moved aside (warning "unreadable capture index set
//    aside" with `path`) and an empty index ("[]") is written in its place, so that the data folder
//    still shows it has held a library;
//  - entries that do not read as captures are appended to captures-set-aside.jsonl, each as its own
//    line (warning "capture index entry unreadable; set aside" with `index`, `error`), and the rest
//    load; a repeated id is renewed (renew_repeated_ids). Either way the index is written again at
//    once without them (its other entries as they were). When they cannot be set aside, the whole
//    file is moved aside instead (then written again the same way);
//  - the items that pass the keep rule.
LoadedIndex load_items(const std::filesystem::path& index_path);

// Whether the folder of `index_path` has ever held a capture index: the index itself, an index set
// aside as unreadable ("captures.json.unreadable-…") or captures-set-aside.jsonl is there.
bool held_an_index(const std::filesystem::path& index_path);

// Writes the whole list as the index (atomically). Fails when an item cannot be encoded (the file is
// left as it was) or when the write fails. With `*set_aside_first` set (an unreadable index that
// load_items could not move), the file there is moved aside first and the flag cleared; while that
// is impossible nothing is written.
Result<void> write_index(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items,
                         bool* set_aside_first = nullptr);

// write_index that also logs a failure: "could not encode capture index" or "could not save capture
// index" with field `error` (the answer's text), at warn, or at debug for a `quiet` retry of a write
// that failed before. In the program only library::change_items calls it, with a copy of the whole
// list and no lock held.
Result<void> save_items(const std::filesystem::path& index_path, const std::vector<CaptureItem>& items,
                        bool* set_aside_first = nullptr, bool quiet = false);

}  // namespace klavora::app::library
