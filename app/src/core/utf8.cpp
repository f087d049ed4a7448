/*
 * Walks UTF-8 text one code point at a time: next() decodes and steps, and lossy(), trim_space()
 * and first_chars() are loops over it. Bad input still moves the position on, which lets those
 * loops reach the end.
 */
#include "core/utf8.h"

#include "klavora/base/text.h"

namespace klavora::app::utf8 {

char32_t next(std::string_view s, std::size_t& pos) {
  if (auto cp = text::decode_utf8(s, pos)) return *cp;
  ++pos;
  return kReplacement;
}

// The caller must pass a valid code point, since the range is not checked here. U+00E9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess at the size: a single bad byte becomes the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) append(out, next(bytes, pos));
  return out;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = start;
    if (!is_space(next(text, pos))) break;
    start = pos;
  }
  std::size_t end = start;  // one past the last character that is not white space
  for (std::size_t pos = start; pos < text.size();) {
    // Inner spaces survive because end moves only past other characters: " a b " has start 1 and
    // end 4, giving "a b". Text of white space alone gives an empty view.
    if (!is_space(next(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  // Counts code points, so a letter and its combining accent are two and may be parted.
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) next(text, pos);
  return text.substr(0, pos);
}

}  // namespace klavora::app::utf8
