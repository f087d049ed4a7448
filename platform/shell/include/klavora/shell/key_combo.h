#pragma once
// A global shortcut as the shell's shortcut facility knows it: modifier flags and one key, named by
// the W3C `KeyboardEvent.code` names ("KeyR", "Digit4", "Space", "ArrowUp", "Escape", "F5", ...).
#include <cstdint>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::shell {

enum Modifier : std::uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

struct KeyCombo {
  std::uint32_t modifiers = 0;
  std::string code;
  bool operator==(const KeyCombo&) const = default;
};

// Parses "Control+Alt+S", "Ctrl+Shift+4", "CommandOrControl+Alt+R", "Escape", ... (names are case-insensitive;
// see key_combo.cpp for the accepted names). Fails on any text it cannot read.
Result<KeyCombo> parse_key_combo(std::string_view text);

// "Control+Alt+KeyS" form, for logs.
std::string to_text(const KeyCombo& combo);

}  // namespace klavora::shell
