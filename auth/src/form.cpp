/*
 * Writes and reads form-urlencoded text. form_body escapes each key and value before joining them,
 * and form_decode splits before it unescapes, so an escaped "&" or "=" stays inside its value in
 * both directions. first_value then looks a name up in the decoded pairs.
 */
#include "form.h"

#include <array>

#include "klavora/auth/http.h"
#include "klavora/base/text.h"

namespace klavora::auth {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_part(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // Two hex digits make one byte: "%4a" gives 4 * 16 + 10 = 74, the letter "J".
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Repaired only once the whole part is decoded, because one character can span several escapes,
  // as "%C3%A9" does for "é".
  return text::to_valid_utf8(out);
}

void encode_into(std::string_view text, std::string& out) {
  static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  // The unsigned type matters: with a signed char, a byte from 0x80 up would be negative and `c >>
  // 4` would index outside kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

}  // namespace

std::string form_body(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    encode_into(pairs[i].first, out);
    out.push_back('=');
    encode_into(pairs[i].second, out);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    // Without "=", `eq` is npos and substr takes the whole piece as the name, with an empty value.
    // "a=b=c" gives the name "a" and the value "b=c".
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_part(name), decode_part(value));
  }
  return pairs;
}

std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view key) {
  for (const auto& [name, value] : pairs) {
    // With duplicate names the earliest wins and later ones are ignored.
    if (name == key) return value;
  }
  return std::nullopt;
}

}  // namespace klavora::auth
