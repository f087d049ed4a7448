#pragma once
// Helpers shared by the library tests.
#include <ostream>

#include "klavora/testing/temp_dir.h"
#include "core/state/capture_item.h"

namespace klavora::app::library {
// Readable failure output for items.
inline void PrintTo(const CaptureItem& item, std::ostream* os) {
  auto text = item_to_compact_json(item);
  *os << (text ? *text : "<item " + item.id + ">");
}
}  // namespace klavora::app::library

namespace klavora::testing {
// One temporary HOME for the whole test process. GLib reads HOME and the XDG folders once and keeps
// them, so every test that reaches GLib (Trash, user folders) shares this one.
TempHome& shared_home();
}  // namespace klavora::testing
