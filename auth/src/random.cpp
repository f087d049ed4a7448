#include "klavora/auth/random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "base64url.h"
#include "klavora/base/log.h"

namespace klavora::auth {

std::string random_token(std::size_t bytes) {
  // OpenSSL's generator is a per-thread DRBG seeded and reseeded from the operating system.
  std::vector<std::uint8_t> buffer(bytes);
  if (bytes > 0 && RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
    // Without secure randomness no sign-in value can be made safely.
    log::error("klavora_auth::random", "the system's secure random generator failed");
    log::flush();
    std::abort();
  }
  return base64url_encode(buffer.data(), buffer.size());
}

std::string random_id() { return random_token(18); }

std::string new_referral_claim() { return random_token(18); }

}  // namespace klavora::auth
