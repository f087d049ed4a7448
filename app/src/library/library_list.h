#pragma once
// The in-memory library: newest first, at most 50 items after an addition, lookups by id from the front.
#include <cstddef>
#include <string_view>
#include <vector>

#include "library/capture_item.h"

namespace klavora::app::library {

inline constexpr std::size_t kLibraryLimit = 50;

// Puts `item` first and drops the oldest entries beyond 50 (their files and thumbnails stay on disk).
void add_newest(std::vector<CaptureItem>& items, CaptureItem item);

// The first item (nearest the front) whose id equals `id` byte for byte, or null.
CaptureItem* find_first(std::vector<CaptureItem>& items, std::string_view id);
const CaptureItem* find_first(const std::vector<CaptureItem>& items, std::string_view id);

// Drops every item with the id; answers how many went.
std::size_t remove_all(std::vector<CaptureItem>& items, std::string_view id);

}  // namespace klavora::app::library
