#pragma once
// A minisign key pair made by the test itself (no private key is ever stored in the repository), and
// signatures in minisign's format over any bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace klavora::update_test {

class TestSigner {
 public:
  TestSigner();  // a fresh key pair and key id

  // The public key file in base64: the form the build setting holds.
  std::string public_key_setting() const;
  // The public key file's text ("untrusted comment: ..." and the key line).
  std::string public_key_file() const;
  // The key line alone.
  std::string public_key_line() const;

  // A .minisig text over `bytes`; `prehashed` picks "ED" (BLAKE2b-512) over the legacy "Ed".
  std::string sign(std::string_view bytes, bool prehashed = true, std::string trusted_comment = "file:klavora") const;

  // The same key id as `other`, but this signer's key: a forgery that names the right key.
  void take_key_id_of(const TestSigner& other) { key_id_ = other.key_id_; }

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace klavora::update_test
