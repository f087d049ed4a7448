/*
 * Checks how shortcut texts become a modifier mask plus a key code, and how that code becomes an X
 * keysym. Tables of accepted and refused spellings go through parse_key_combo, and accepted ones
 * go through to_text and back to show that nothing is lost. The last test follows the keys of the
 * preferences window on to x11_keysym_for_code, so the parser and the keysym table must agree on
 * the exact spelling of codes.
 */
#include "klavora/shell/key_combo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_combo_x11.h"

namespace klavora::shell {
namespace {

// One spelling and its expected parse; `modifiers` is the OR of the flags, 0 for a bare key.
struct Case {
  const char* text;
  std::uint32_t modifiers;
  const char* code;
};

TEST(KeyCombo, ParsesSettingTextsAndAliases) {
  // Names match in any letter case and several spellings share a flag: CommandOrControl gives
  // kControl, while Cmd, Meta and Super give kSuper. A repeated modifier counts once, so
  // "Control+Control+S" equals "Control+S".
  const Case cases[] = {
      {"Control+Alt+R", kControl | kAlt, "KeyR"},
      {"Control+Alt+S", kControl | kAlt, "KeyS"},
      {"Control+Alt+P", kControl | kAlt, "KeyP"},
      {"Ctrl+Shift+4", kControl | kShift, "Digit4"},
      {"CommandOrControl+Alt+R", kControl | kAlt, "KeyR"},
      {"CmdOrCtrl+Shift+F5", kControl | kShift, "F5"},
      {"Super+Shift+F5", kShift | kSuper, "F5"},
      {"Meta+Space", kSuper, "Space"},
      {"Cmd+A", kSuper, "KeyA"},
      {"Command+Option+Esc", kSuper | kAlt, "Escape"},
      {"Escape", 0, "Escape"},
      {"control+alt+arrowup", kControl | kAlt, "ArrowUp"},
      {"Control+Alt+Shift+Up", kControl | kAlt | kShift, "ArrowUp"},
      {"Control+Alt+Shift+Left", kControl | kAlt | kShift, "ArrowLeft"},
      {"F1", 0, "F1"},
      {"Alt+F24", kAlt, "F24"},
      {"Control+Return", kControl, "Enter"},
      {"Control+Del", kControl, "Delete"},
      {"Control+PageDown", kControl, "PageDown"},
      {"Control+Minus", kControl, "Minus"},
      {"Control+-", kControl, "Minus"},
      {"Control+`", kControl, "Backquote"},
      {"Control+BracketLeft", kControl, "BracketLeft"},
      {"Control+'", kControl, "Quote"},
      {"Control+Alt+KeyS", kControl | kAlt, "KeyS"},
      {"Control+Digit0", kControl, "Digit0"},
      {"s+Control+Alt", kControl | kAlt, "KeyS"},  // modifiers may follow the key
      {"SHIFT+CONTROL+x", kShift | kControl, "KeyX"},
      {"Control+Control+S", kControl, "KeyS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_key_combo(c.text);
    // A failed ASSERT ends the whole test, so later rows stay unchecked; it also guards the
    // dereferences below.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->code, c.code);
    // The log form reads back as the same combination.
    auto again = parse_key_combo(to_text(*parsed));
    // "Ctrl+Shift+4", for example, is written as "Control+Shift+Digit4", so the parser has to
    // accept full code names as well as short ones.
    ASSERT_TRUE(again.has_value()) << to_text(*parsed);
    EXPECT_EQ(*again, *parsed);
  }
}

TEST(KeyCombo, RefusesWhatItCannotRead) {
  // A text needs exactly one key and no empty part between plus signs. Function keys run from F1
  // to F24 without a leading zero, and a number must be a single digit, so "44" fails.
  const char* bad[] = {
      "",
      " Control+Alt+S ",  // trimming is the caller's job
      "Control + Alt + S",
      "Control+Alt",  // no key
      "Shift",
      "Control+Alt+S+T",  // two keys
      "Control+4+5",
      "Control++S",
      "Control+Alt+",
      "+S",
      "F25",
      "F0",
      "F01",
      "Hyper+S",
      "Control+Alt+\xc3\x9c",  // Ü
      "Ctrl+Shift+44",
      "garbage",
      "Control+Alt+Plus",
      "KeyAA",
      "Digit",
  };
  for (const char* text : bad) {
    auto parsed = parse_key_combo(text);
    // The message is built only on failure, which is when `parsed` holds a value to print.
    EXPECT_FALSE(parsed.has_value()) << "'" << text << "' parsed as " << to_text(*parsed);
  }
}

TEST(KeyCombo, LogFormOrdersModifiers) {
  auto parsed = parse_key_combo("Super+Shift+Alt+Control+s");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(to_text(*parsed), "Control+Alt+Shift+Super+KeyS");
}

// Every key the preferences window can write has a code and an X keysym.
TEST(KeyCombo, EveryKeyTheFrontEndWritesHasAKeysym) {
  // 26 letters, 10 digits, 24 function keys and 24 named keys: 84 in all.
  std::vector<std::string> keys;
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  for (const char* name :
       {"Space",    "Enter",   "Tab",       "Backspace", "Delete",     "Home",        "End",          "PageUp",
        "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus",       "Equal",        "Comma",
        "Period",   "Slash",   "Backslash", "Semicolon", "Quote",      "BracketLeft", "BracketRight", "Backquote"})
    keys.emplace_back(name);
  std::vector<std::uint32_t> seen;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto parsed = parse_key_combo("Control+Alt+Shift+Super+" + key);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, kControl | kAlt | kShift | kSuper);
    std::uint32_t keysym = x11_keysym_for_code(parsed->code);
    EXPECT_NE(keysym, 0u);
    // Two codes with one keysym could not be told apart as shortcuts, so each new keysym is
    // compared with all earlier ones.
    for (auto s : seen) EXPECT_NE(s, keysym) << "two keys share a keysym";
    seen.push_back(keysym);
  }
  // Letters map to the lowercase keysym: 0x73 is 's', not 'S'.
  EXPECT_EQ(x11_keysym_for_code("KeyS"), 0x73u);    // XK_s
  EXPECT_EQ(x11_keysym_for_code("Digit4"), 0x34u);  // XK_4
  EXPECT_EQ(x11_keysym_for_code("F24"), 0xffd5u);   // XK_F24
  // 0 means that the code has no keysym.
  EXPECT_EQ(x11_keysym_for_code("Nonsense"), 0u);
  EXPECT_EQ(x11_keysym_for_code("keys"), 0u);  // codes are exact
}

}  // namespace
}  // namespace klavora::shell
