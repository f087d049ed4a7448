#pragma once
// The X side of a key code: which keysym stands for a `KeyCombo::code`. Private to the shell.
#include <cstdint>
#include <string_view>

namespace klavora::shell {

// The keysym of the key that `code` names ("KeyS" -> XK_s, "Digit4" -> XK_4, "ArrowUp" -> XK_Up,
// "Minus" -> XK_minus, ...); 0 for a code this program does not know.
std::uint32_t x11_keysym_for_code(std::string_view code);

}  // namespace klavora::shell
