/*
 * Makes a fresh Ed25519 key pair and writes its public key and signatures as minisign text. The
 * public key forms build on each other: the key line, the file around it, and that file in base64
 * once more. sign() signs twice with the same secret key: first the bytes or their 64-byte BLAKE2b
 * digest, then that signature joined with the trusted comment, so neither can be exchanged alone.
 */
#include "test_signer.h"

#include <sodium.h>

#include <stdexcept>

#include "klavora/updater/minisign.h"

namespace klavora::update_test {
namespace {
std::string bytes_of(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
}  // namespace

TestSigner::TestSigner() {
  // sodium_init() returns 1 when the library is already set up, so a second signer in the same
  // process passes; a negative result alone is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  randombytes_buf(key_id_.data(), key_id_.size());
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

std::string TestSigner::public_key_line() const {
  return updater::to_base64("Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_key_.data(), 32));
}

std::string TestSigner::public_key_file() const {
  return "untrusted comment: minisign public key of a test\n" + public_key_line() + "\n";
}

std::string TestSigner::public_key_setting() const { return updater::to_base64(public_key_file()); }

std::string TestSigner::sign(std::string_view bytes, bool prehashed, std::string trusted_comment) const {
  std::string message(bytes);
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    message = bytes_of(digest, sizeof digest);
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key_.data());
  std::string global_message = bytes_of(sig, sizeof sig) + trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_key_.data());
  return "untrusted comment: signature from a test key\n" +
         updater::to_base64(std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), 8) + bytes_of(sig, 64)) +
         "\ntrusted comment: " + trusted_comment + "\n" + updater::to_base64(bytes_of(global, 64)) + "\n";
}

}  // namespace klavora::update_test
