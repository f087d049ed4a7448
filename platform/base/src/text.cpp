/*
 * Handles UTF-8 strictly in two ways. decode_utf8 reads one code point at a caller-held position
 * and rejects malformed input, while to_valid_utf8 rewrites a whole string, putting U+FFFD where
 * bytes don't form a character. The two share no code, but both refuse overlong forms, surrogates
 * and values above U+10FFFF.
 */
#include "klavora/base/text.h"

namespace klavora::text {

// Needs pos < s.size(), since the first byte is read unchecked. On failure pos stays put, so the
// caller must step past the bad byte itself.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  std::size_t len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = byte(pos + k);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

std::string to_valid_utf8(std::string_view text) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // False past the end too, so a truncated sequence counts as a broken one.
  auto cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = byte(i);
    size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // No overlong forms (E0 needs A0..BF) and no surrogates (ED needs 80..9F).
      if (i + 1 < n) {
        unsigned char c1 = byte(i + 1);
        bool first_ok = (c == 0xE0)   ? (c1 >= 0xA0 && c1 <= 0xBF)
                        : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                                      : (c1 & 0xC0) == 0x80;
        if (first_ok) len = cont(i + 2) ? 3 : 0;
        if (!first_ok || len == 0) {
          // Replace the maximal valid prefix as one unit.
          out += kReplacement;
          // E2 82 41 becomes one U+FFFD for the first two bytes, and the 41 survives as "A".
          i += first_ok ? 2 : 1;
          continue;
        }
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 1 < n) {
        unsigned char c1 = byte(i + 1);
        bool first_ok = (c == 0xF0)   ? (c1 >= 0x90 && c1 <= 0xBF)
                        : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                      : (c1 & 0xC0) == 0x80;
        if (first_ok && cont(i + 2) && cont(i + 3)) {
          len = 4;
        } else {
          out += kReplacement;
          i += !first_ok ? 1 : cont(i + 2) ? 3 : 2;
          continue;
        }
      }
    }
    // Reached by stray continuation bytes, C0, C1, F5 and above, and lead bytes with nothing
    // usable after them.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace klavora::text
