#pragma once
// minisign signatures (Ed25519, verified with libsodium). The public key is given as a minisign public
// key file ("untrusted comment: ..." then the key line), as that file in base64 (the form the build
// setting holds), or as the key line alone. A signature is the text of a .minisig file, or that text in
// base64. Both the legacy ("Ed", over the bytes) and the pre-hashed ("ED", over BLAKE2b-512 of the bytes)
// algorithms verify; the trusted comment's global signature must verify too.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

Result<PublicKey> parse_public_key(std::string_view text);

// Success only when `signature` is a well-formed minisign signature by `key` over exactly `bytes`.
Result<void> verify_signature(const PublicKey& key, std::string_view signature, std::string_view bytes);

// Standard base64 (with padding) of `bytes`, and its inverse (nothing for text that is not base64).
std::string to_base64(std::string_view bytes);
Result<std::string> from_base64(std::string_view text);

}  // namespace klavora::updater
