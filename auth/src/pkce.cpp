/*
 * Hashes the verifier and encodes the raw 32-byte digest, not its hex text, as 43 base64url
 * characters.
 */
#include "pkce.h"

#include <openssl/sha.h>

#include "base64url.h"

namespace klavora::auth {

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(digest, sizeof digest);
}

}  // namespace klavora::auth
