#pragma once
// The updater facility as its users see it (the page's built-in updater commands and the background
// self-update): check the feed, download and verify the package, install it over the running program.
// Restarting is the shell's. One real implementation (make_updater); tests may hand in their own.
//
// Nothing downloaded is kept, written or run unless its minisign signature verifies with the configured
// public key; an empty key turns the whole facility off and nothing is fetched.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/result.h"
#include "klavora/updater/fetch.h"

namespace klavora::updater {

inline constexpr const char* kOffText = "self-update is off in this build";

// A newer version offered by the feed.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // The running version the feed is compared with.
  virtual std::string current_version() const = 0;
  // False when this build has no update key: every other call then fails with kOffText, for good.
  virtual bool turned_on() const = 0;
  // The feed's newest version when it is newer than the running one; nothing when it is not.
  virtual Result<std::optional<AvailableUpdate>> check() = 0;
  // The package's bytes, only once their signature verified.
  virtual Result<std::string> download(const AvailableUpdate& update) = 0;
  // Verifies again, then replaces the running executable's file (it does not restart).
  virtual Result<void> install(const AvailableUpdate& update, const std::string& package) = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // feed addresses, tried in order
  std::string public_key;              // minisign public key (see minisign.h); empty: off
  std::string current_version;
  std::filesystem::path executable;  // the file an install replaces
  FetchLimits feed_limits{1 << 20, std::chrono::seconds(30), std::chrono::seconds(15), std::chrono::seconds(30)};
  FetchLimits package_limits{std::size_t(512) << 20, std::chrono::minutes(30), std::chrono::seconds(15),
                             std::chrono::seconds(60)};
};

std::shared_ptr<Updater> make_updater(UpdaterSettings settings);

}  // namespace klavora::updater
