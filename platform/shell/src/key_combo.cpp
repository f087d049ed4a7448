/*
 * Turns shortcut text into a KeyCombo, a KeyCombo back into text, and a key's code into an X11
 * keysym. Parsing splits at "+", tries each token as a modifier first and then as a key, and
 * stores one canonical code whatever spelling was used. The other two functions build on that
 * canonical form, and the keysym lookup matches its case exactly. Letters, digits and function
 * keys are computed, while the remaining keys come from one table that serves both directions.
 */
#include "klavora/shell/key_combo.h"

#include <X11/keysym.h>

#include <array>
#include <optional>
#include <vector>

#include "key_combo_x11.h"

// Accepted names (case-insensitive), joined by "+", modifiers and exactly one key in any order:
//   modifiers: Control / Ctrl, Alt / Option, Shift, Super / Meta / Cmd / Command,
//              CommandOrControl / CmdOrCtrl / CommandOrCtrl / CmdOrControl (Control on this platform);
//   keys:      A-Z or KeyA-KeyZ, 0-9 or Digit0-Digit9, F1-F24, Space, Escape / Esc, Enter / Return, Tab,
//              Backspace, Delete / Del, Insert, Home, End, PageUp, PageDown, PrintScreen,
//              ArrowUp / Up, ArrowDown / Down, ArrowLeft / Left, ArrowRight / Right,
//              Minus / "-", Equal / "=", Comma / ",", Period / ".", Slash / "/", Backslash / "\",
//              Semicolon / ";", Quote / "'", BracketLeft / "[", BracketRight / "]", Backquote / "`".
// White space is not trimmed: the caller trims the setting text, and a space inside a name is an error.

namespace klavora::shell {
namespace {

struct NamedKey {
  std::string_view code;
  std::uint32_t keysym;
  // Unused slots are empty views, which code_for skips.
  std::array<std::string_view, 2> aliases;  // other accepted spellings besides the code itself
};

constexpr NamedKey kNamedKeys[] = {
    {"Space", XK_space, {}},
    {"Escape", XK_Escape, {"Esc"}},
    {"Enter", XK_Return, {"Return"}},
    {"Tab", XK_Tab, {}},
    {"Backspace", XK_BackSpace, {}},
    {"Delete", XK_Delete, {"Del"}},
    {"Insert", XK_Insert, {}},
    {"Home", XK_Home, {}},
    {"End", XK_End, {}},
    {"PageUp", XK_Page_Up, {}},
    {"PageDown", XK_Page_Down, {}},
    {"PrintScreen", XK_Print, {}},
    {"ArrowUp", XK_Up, {"Up"}},
    {"ArrowDown", XK_Down, {"Down"}},
    {"ArrowLeft", XK_Left, {"Left"}},
    {"ArrowRight", XK_Right, {"Right"}},
    {"Minus", XK_minus, {"-"}},
    {"Equal", XK_equal, {"="}},
    {"Comma", XK_comma, {","}},
    {"Period", XK_period, {"."}},
    {"Slash", XK_slash, {"/"}},
    {"Backslash", XK_backslash, {"\\"}},
    {"Semicolon", XK_semicolon, {";"}},
    {"Quote", XK_apostrophe, {"'"}},
    {"BracketLeft", XK_bracketleft, {"["}},
    {"BracketRight", XK_bracketright, {"]"}},
    {"Backquote", XK_grave, {"`"}},
};

struct ModifierName {
  std::string_view name;
  Modifier flag;
};

constexpr ModifierName kModifierNames[] = {
    {"Control", kControl},
    {"Ctrl", kControl},
    {"Alt", kAlt},
    {"Option", kAlt},
    {"Shift", kShift},
    {"Super", kSuper},
    {"Meta", kSuper},
    {"Cmd", kSuper},
    {"Command", kSuper},
    {"CommandOrControl", kControl},
    {"CmdOrCtrl", kControl},
    {"CommandOrCtrl", kControl},
    {"CmdOrControl", kControl},
};

// Folds ASCII only and ignores the locale, so names compare the same under every language setting.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_name(std::string_view text, std::string_view prefix) {
  // The text must be longer than the prefix, so "key" alone does not count as starting with "key".
  return text.size() > prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

std::optional<Modifier> modifier_for(std::string_view token) {
  for (const auto& m : kModifierNames)
    if (same_name(token, m.name)) return m.flag;
  return std::nullopt;
}

// "F1".."F24" -> 1..24; 0 otherwise.
int function_key_number(std::string_view token) {
  // At most two digits can follow the letter, which keeps n below 100. "F12" gives 1, then 1 * 10
  // + 2 = 12.
  if (token.size() < 2 || token.size() > 3 || lower(token[0]) != 'f') return 0;
  int n = 0;
  for (char c : token.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  if (token[1] == '0') return 0;  // no "F01"
  return (n >= 1 && n <= 24) ? n : 0;
}

std::optional<std::string> code_for(std::string_view token) {
  // A single character that is neither letter nor digit, such as "-", falls through to the aliases
  // in the table. A lone "f" is the letter and becomes "KeyF", never a function key.
  if (token.size() == 1) {
    char c = lower(token[0]);
    if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
  }
  if (token.size() == 4 && starts_with_name(token, "key")) {
    char c = lower(token[3]);
    if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
  }
  if (token.size() == 6 && starts_with_name(token, "digit")) {
    char c = token[5];
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
  }
  if (int n = function_key_number(token)) return "F" + std::to_string(n);
  for (const auto& k : kNamedKeys) {
    if (same_name(token, k.code)) return std::string(k.code);
    for (auto alias : k.aliases)
      if (!alias.empty() && same_name(token, alias)) return std::string(k.code);
  }
  return std::nullopt;
}

}  // namespace

// Fails on the first bad token; a combo is returned only when every token was understood and
// exactly one was a key. "ctrl+Shift+k" gives kControl | kShift with the code "KeyK".
Result<KeyCombo> parse_key_combo(std::string_view text) {
  if (text.empty()) return fail("empty shortcut");
  KeyCombo combo;
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Catches a leading, doubled or trailing "+": after "Ctrl+" start equals the text's size,
    // where substr gives an empty view instead of throwing. The plus sign therefore cannot be
    // named as a key by itself.
    if (token.empty()) return fail("empty name in shortcut: " + std::string(text));
    if (auto m = modifier_for(token)) {
      // Flags are or-ed in, so a repeated modifier is harmless: "Ctrl+Control+A" equals "Ctrl+A".
      // A repeated key is refused, even the same one twice.
      combo.modifiers |= *m;
    } else if (auto code = code_for(token)) {
      if (have_key) return fail("more than one key in shortcut: " + std::string(text));
      combo.code = std::move(*code);
      have_key = true;
    } else {
      return fail("unknown key name: " + std::string(token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail("no key in shortcut: " + std::string(text));
  return combo;
}

// Modifiers come out in a fixed order whatever order they were typed in, so equal combos give
// equal text: "shift+ctrl+a" parses and prints as "Control+Shift+KeyA". The names used here are
// ones parse_key_combo accepts, so the text of a parsed combo can be read back.
std::string to_text(const KeyCombo& combo) {
  std::string out;
  auto add = [&](std::string_view name) {
    if (!out.empty()) out += '+';
    out += name;
  };
  if (combo.modifiers & kControl) add("Control");
  if (combo.modifiers & kAlt) add("Alt");
  if (combo.modifiers & kShift) add("Shift");
  if (combo.modifiers & kSuper) add("Super");
  add(combo.code);
  return out;
}

std::uint32_t x11_keysym_for_code(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + static_cast<std::uint32_t>(code[3] - 'A');
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return XK_0 + static_cast<std::uint32_t>(code[5] - '0');
  if (code.size() >= 2 && code[0] == 'F') {
    // The F keysyms are consecutive, so F24 is XK_F1 + 23. A code starting with "F" that is no
    // function key goes on to the table.
    if (int n = function_key_number(code)) return XK_F1 + static_cast<std::uint32_t>(n - 1);
  }
  for (const auto& k : kNamedKeys)
    if (code == k.code) return k.keysym;
  // Zero is X11's NoSymbol, so it cannot be mistaken for a real key; aliases such as "Esc" end
  // here too, since only canonical codes are matched.
  return 0;
}

}  // namespace klavora::shell
