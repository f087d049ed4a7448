#pragma once
// Random identifiers from the operating system's cryptographically secure generator.
#include <cstddef>
#include <string>

namespace klavora::auth {

// `bytes` random bytes as unpadded base64url (48 bytes give 64 characters, 24 give 32, 18 give 24).
std::string random_token(std::size_t bytes);

// 24 characters of "A"-"Z", "a"-"z", "0"-"9", "-", "_": the analytics install id.
std::string random_id();

// 24 characters like `random_id`: the referral claim id of one sign-in.
std::string new_referral_claim();

}  // namespace klavora::auth
