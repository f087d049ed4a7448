/*
 * Finds, fetches and installs updates signed with the key in the settings. check asks the feeds in
 * order and answers with an update, with nothing or with an error; download fetches the package
 * that update names and verifies it; install verifies the bytes again before it replaces the
 * executable. The object remembers nothing between these calls, so the caller carries the
 * AvailableUpdate from check to both later steps, and the bytes from download to install. An empty
 * public key turns the updater off.
 */
#include "klavora/updater/updater.h"

#include "klavora/updater/feed.h"
#include "klavora/updater/minisign.h"
#include "klavora/updater/replace_executable.h"
#include "klavora/updater/version.h"

namespace klavora::updater {
namespace {

// An ELF file: the package is the program itself.
bool looks_like_program(const std::string& bytes) {
  // The literal is in two pieces because a hex escape takes in all hex digits that follow it, and
  // the E of "ELF" is one.
  return bytes.size() > 64 && bytes.compare(0, 4,
                                            "\x7f"
                                            "ELF") == 0;
}

class SignedUpdater final : public Updater {
 public:
  explicit SignedUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  std::string current_version() const override { return settings_.current_version; }
  bool turned_on() const override { return !settings_.public_key.empty(); }

  Result<std::optional<AvailableUpdate>> check() override {
    if (settings_.public_key.empty()) return fail(kOffText);
    // check verifies no signature itself, but a malformed key is reported here, before any request
    // is made.
    if (auto key = parse_public_key(settings_.public_key); !key) return fail(key.error());
    if (settings_.endpoints.empty()) return fail("no update feed is configured");
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
      auto body = fetch(endpoint, settings_.feed_limits, "the update feed");
      if (!body) {
        // Only a failed fetch moves on to the next feed. The first body that arrives settles the
        // answer, even when it is malformed or offers nothing newer.
        last_error = body.error();
        continue;
      }
      auto entry = parse_feed(*body);
      if (!entry) return fail(entry.error());
      // Being up to date is a success that holds an empty optional, not an error.
      if (!is_newer(entry->version, settings_.current_version)) return std::optional<AvailableUpdate>{};
      if (!allowed_address(entry->url)) return fail("the update package's address must use https");
      return std::optional<AvailableUpdate>{
          AvailableUpdate{entry->version, entry->notes, entry->pub_date, entry->url, entry->signature}};
    }
    // Reached only when each endpoint's fetch failed. The list is not empty, so last_error holds
    // the message of the last one.
    return fail(last_error);
  }

  Result<std::string> download(const AvailableUpdate& update) override {
    auto key = usable_key();
    if (!key) return fail(key.error());
    // The update comes from the caller, so its version is compared again: 1.4.0 offered to a
    // running 1.4.0 is refused before anything is fetched.
    if (!is_newer(update.version, settings_.current_version))
      return fail("the offered version " + update.version + " is not newer than " + settings_.current_version);
    auto bytes = fetch(update.url, settings_.package_limits, "the update package");
    if (!bytes) return fail(bytes.error());
    if (auto verified = verify_signature(*key, update.signature, *bytes); !verified) return fail(verified.error());
    if (!looks_like_program(*bytes)) return fail("the update package is not a Linux program");
    return bytes;
  }

  Result<void> install(const AvailableUpdate& update, const std::string& package) override {
    auto key = usable_key();
    if (!key) return fail(key.error());
    // The bytes were in the caller's hands since download, so that earlier verification doesn't
    // count for them here.
    if (auto verified = verify_signature(*key, update.signature, package); !verified) return fail(verified.error());
    if (!looks_like_program(package)) return fail("the update package is not a Linux program");
    return replace_executable(settings_.executable, package);
  }

 private:
  Result<PublicKey> usable_key() const {
    if (settings_.public_key.empty()) return fail(kOffText);
    return parse_public_key(settings_.public_key);
  }

  UpdaterSettings settings_;
};

}  // namespace

std::shared_ptr<Updater> make_updater(UpdaterSettings settings) {
  return std::make_shared<SignedUpdater>(std::move(settings));
}

}  // namespace klavora::updater
