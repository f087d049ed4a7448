#pragma once
// Start-up work on the stored files of the data folder: the copy from the older identifier's folder
// and the loading of settings, brands, the account and the record brand.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/brands.h"
#include "account/tokens.h"
#include "core/settings.h"

namespace klavora::app {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kCapturesFileName = "captures.json";
// The data folder of the older application identifier: a sibling of ours.
inline constexpr const char* kOlderIdentifier = "com.orvendel.tessil";

// What start-up reads from the data folder, besides the capture index.
struct StoredFiles {
  Settings settings;
  std::vector<Brand> brands;      // never empty
  std::optional<Tokens> account;  // none: signed out
  std::string record_brand_id;    // always the id of one of `brands`
  bool needs_signin = false;
};

// Only when `data_dir` has never held a capture index (no captures.json, no index set aside as
// unreadable, no captures-set-aside.jsonl; library::held_an_index): copies captures.json and then brands.json
// from the older identifier's folder, each when it exists there, creating `data_dir` (0700) first and
// replacing a file already there. Every error is ignored; a file already copied stays.
// Call before the capture index is loaded.
void migrate_from_older_identifier(const std::filesystem::path& data_dir);

// Loads settings.json, brands.json, account.json and "record-quib" (all in `data_dir`), picks the
// record brand and works out `needs_signin` from the "session-ended" marker. Never fails: every
// missing or bad file gives its default.
StoredFiles load_stored_files(const std::filesystem::path& data_dir);

}  // namespace klavora::app
