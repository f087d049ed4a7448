#pragma once
#include <string>
#include <string_view>

namespace klavora::auth {

// The S256 code challenge: unpadded base64url of SHA-256 over the verifier's ASCII bytes.
std::string code_challenge(std::string_view verifier);

}  // namespace klavora::auth
