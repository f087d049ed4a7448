#pragma once
// The in-memory library: newest first, at most 50 items after an addition, lookups by id from the front.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/state/capture_item.h"

namespace klavora::app::library {

inline constexpr std::size_t kLibraryLimit = 50;

// The items the windows are shown: the first 50 in library order. The list itself holds more only when
// captures.json was made longer outside the program; the rest stays in the file and in memory until an
// addition drops it, but nothing looks at it on its own account (no file checks, no thumbnails, no
// snapshot rows), so a long file costs no more than a full library.
std::vector<CaptureItem> shown_items(const std::vector<CaptureItem>& items);

// Puts `item` first and takes the oldest entries beyond 50 out of the list (their files and thumbnails
// stay on disk); answers those entries, in list order, for the caller to set aside.
std::vector<CaptureItem> add_newest(std::vector<CaptureItem>& items, CaptureItem item);

// The first item (nearest the front) whose id equals `id` byte for byte, or null.
CaptureItem* find_first(std::vector<CaptureItem>& items, std::string_view id);
const CaptureItem* find_first(const std::vector<CaptureItem>& items, std::string_view id);

// Drops every item with the id; answers how many went.
std::size_t remove_all(std::vector<CaptureItem>& items, std::string_view id);

}  // namespace klavora::app::library
