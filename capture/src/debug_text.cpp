/*
 * Escapes text byte by byte, so multi-byte UTF-8 sequences pass through unchanged.
 */
#include "debug_text.h"

namespace klavora::capture {

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, since a negative char from 0x80 up would pass the `c < 0x20` test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace klavora::capture
