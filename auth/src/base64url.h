#pragma once
// Base64url without padding (RFC 4648 section 5), the encoding of PKCE values and JWT segments.
#include <cstdint>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::auth {

std::string base64url_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Strict: no "=" padding, only the base64url alphabet, no impossible length, zero trailing bits.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace klavora::auth
