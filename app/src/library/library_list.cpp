/*
 * Holds the plain list operations behind the library: limiting, adding, finding and removing. They
 * work on the vector they are given and neither save nor broadcast.
 */
#include "library/library_list.h"

#include <algorithm>

namespace klavora::app::library {

std::vector<CaptureItem> shown_items(const std::vector<CaptureItem>& items) {
  const auto n = std::min(items.size(), kLibraryLimit);
  return std::vector<CaptureItem>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<CaptureItem> add_newest(std::vector<CaptureItem>& items, CaptureItem item) {
  items.insert(items.begin(), std::move(item));
  std::vector<CaptureItem> dropped;
  if (items.size() <= kLibraryLimit) return dropped;
  // With 50 entries already present, the insertion makes 51 and `first` points at index 50, the
  // oldest. The entries are moved out before erase drops their empty shells.
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(kLibraryLimit);
  dropped.assign(std::make_move_iterator(first), std::make_move_iterator(items.end()));
  items.erase(first, items.end());
  return dropped;
}

// The pointer leads into the vector, so it must not be kept past an insertion or removal.
CaptureItem* find_first(std::vector<CaptureItem>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const CaptureItem& c) { return c.id == id; });
  return it == items.end() ? nullptr : &*it;
}

const CaptureItem* find_first(const std::vector<CaptureItem>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const CaptureItem& c) { return c.id == id; });
  return it == items.end() ? nullptr : &*it;
}

std::size_t remove_all(std::vector<CaptureItem>& items, std::string_view id) {
  // Ids may repeat in the list, so this does not stop at the first match as find_first does.
  return std::erase_if(items, [&](const CaptureItem& c) { return c.id == id; });
}

}  // namespace klavora::app::library
