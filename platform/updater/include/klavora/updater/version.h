#pragma once
// Version order for updates: dotted whole numbers, compared number by number (1.10.0 > 1.9.3, a
// missing number counts as 0), then a pre-release ("1.2.0-beta.2") is older than its release. Pre-release
// identifiers compare as semantic versions do: numbers by value, words by bytes, numbers before words,
// a shorter list first. A build suffix ("+abc") is ignored; one leading "v" is allowed.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klavora::updater {

struct Version {
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> pre_release;  // empty: a release
};

std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

// Whether `offered` is newer than `running`; false when either is not a version.
bool is_newer(std::string_view offered, std::string_view running);

}  // namespace klavora::updater
