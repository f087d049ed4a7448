/*
 * Reads minisign public keys and signatures and checks an update package against them with
 * libsodium. Either text may be the minisign file itself or the base64 of that file; minisign_text
 * brings both to one form and lines_of cuts it up. parse_public_key yields the key id and key that
 * verify_signature needs, which then checks two signatures: one over the package and one over the
 * first signature joined with the trusted comment.
 */
#include "klavora/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "klavora/base/text.h"

namespace klavora::updater {
namespace {

std::string_view trim(std::string_view s) { return klavora::text::trim(s); }

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static is set up once, even when several threads call, and keeps its result for the life of
// the process. sodium_init answers 1 when the library was already started, so only a negative
// value is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into `text`, which must outlive them. A carriage return at the end of a line is
// dropped, so CRLF files read the same. Blank lines at the end are removed because the callers
// demand an exact count; blank lines elsewhere still count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text itself when it is a minisign file, else the file its base64 encodes.
Result<std::string> minisign_text(std::string_view text, std::string_view what) {
  text = trim(text);
  if (starts_with(text, kUntrusted)) return std::string(text);
  auto decoded = from_base64(text);
  if (!decoded || !starts_with(*decoded, kUntrusted)) return fail(std::string(what) + " is not in minisign's format");
  return *decoded;
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  if (!sodium_ready()) return {};
  // The length macro includes the terminating NUL, which the resize below takes off again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::string> from_base64(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not start");
  text = trim(text);
  // Three bytes for each full group of four characters, plus three to spare: 56 characters get 14
  // * 3 + 3 = 45 bytes, enough for the 42 of a key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Decoding stops at the first character that isn't base64. `end` must therefore reach the end of
  // the text, or a valid start followed by something else would pass.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not base64");
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not start");
  text = trim(text);
  if (text.empty()) return fail("no update key is configured");
  std::string key_line(text);
  // A bare key line is accepted too: when the text is not a minisign file, key_line stays the
  // whole trimmed text.
  if (auto file = minisign_text(text, "the update key")) {
    auto lines = lines_of(*file);
    if (lines.size() != 2) return fail("the update key is not a minisign public key");
    // Copied, because the lines are views into *file, which ends with this block.
    key_line = std::string(trim(lines[1]));
  }
  auto raw = from_base64(key_line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key; the copies
  // below start at offsets 2 and 10 accordingly.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return fail("the update key is not a minisign public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<void> verify_signature(const PublicKey& key, std::string_view signature, std::string_view bytes) {
  if (!sodium_ready()) return fail("libsodium could not start");
  auto text = minisign_text(signature, "the update's signature");
  if (!text) return fail(text.error());
  auto lines = lines_of(*text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return fail("the update's signature is not in minisign's format");
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature itself.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return fail("the update's signature is not in minisign's format");
  // "ED" signs the 64-byte BLAKE2b hash of the package, "Ed" the package's own bytes, so the two
  // need different input below.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return fail("the update's signature uses an unknown algorithm");
  // The id proves nothing by itself; it gives a package signed with another key a clearer message
  // than a failed verification would.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail("the update is signed with another key than this build's");

  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int verified;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(signature_bytes, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), key.key.data());
  }
  if (verified != 0) return fail("the update package's signature does not verify");

  // The trusted comment is signed together with the signature itself.
  std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
  // The prefix and its space are not part of the signed text, so only what follows them is
  // appended.
  signed_comment.append(lines[2].substr(kTrusted.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("the update signature's trusted comment does not verify");
  return ok();
}

}  // namespace klavora::updater
