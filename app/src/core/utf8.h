#pragma once
// Small UTF-8 helpers for names shown to the user: decoding with replacement, Unicode white space,
// control characters and cutting by characters or bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace klavora::app::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character that starts at `pos` and moves `pos` past it. A byte that does not start a
// valid sequence gives U+FFFD and moves one byte on.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t cp);

// The text with every invalid byte sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Characters with the Unicode White_Space property.
bool is_space(char32_t cp);

// C0 and C1 control characters: U+0000..U+001F and U+007F..U+009F.
inline bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// `text` without Unicode white space at both ends (expects valid UTF-8).
std::string_view trim_space(std::string_view text);

// The first `max_chars` characters of `text` (expects valid UTF-8).
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace klavora::app::utf8
