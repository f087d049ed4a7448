#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace klavora::text {

// Trims Unicode-agnostic ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
inline std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts `s` to at most `max_bytes` bytes without splitting a UTF-8 character.
inline std::string_view cut_utf8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Decodes the well-formed UTF-8 character that starts at `pos` (less than `s.size()`) and moves `pos`
// past it. None, and `pos` unmoved, when the bytes there are not one: a stray continuation byte, a cut
// sequence, an overlong form, a surrogate or a value above U+10FFFF.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (the longest valid prefix of a
// broken sequence counts as one, as in the Unicode "maximal subpart" rule).
std::string to_valid_utf8(std::string_view text);

}  // namespace klavora::text
