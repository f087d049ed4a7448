/*
 * Converts bytes to unpadded base64url text and back, three bytes to four symbols. The encoder
 * takes symbols from kAlphabet and the decoder reverses that through value_of, so both must agree
 * on each position. Decoding refuses text the encoder could not have produced, which leaves every
 * byte string a single spelling.
 */
#include "base64url.h"

namespace klavora::auth {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // The unpadded length, rounded up: 1 byte gives 6 / 3 = 2 symbols, 2 bytes give 10 / 3 = 3.
  out.reserve((size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One byte left over fills two symbols, the last four bits being zero: 0xFF becomes "_w".
  if (size - i == 1) {
    std::uint32_t n = data[i] << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (size - i == 2) {
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (value_of(text[i]) < 0) {
      if (text[i] == '=') return fail("padding is not allowed (offset " + std::to_string(i) + ")");
      return fail("invalid symbol at offset " + std::to_string(i));
    }
  }
  // A single symbol left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Old bits fall off the top of the 32-bit value; only the lowest `count` bits are still to be
    // used.
    bits = (bits << 6) | static_cast<std::uint32_t>(value_of(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // What is left over (2 or 4 bits) must be zero, or the text is not the encoding of any bytes.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return fail("invalid trailing bits");
  return out;
}

}  // namespace klavora::auth
