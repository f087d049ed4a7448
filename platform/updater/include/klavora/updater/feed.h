#pragma once
// The update feed: one JSON object naming the newest version.
//
//   {
//     "version": "0.5.21",                  newest version (dotted numbers, optional pre-release)
//     "notes": "Faster uploads\n- ...",     release notes, optional (text or null)
//     "pub_date": "2026-12-01T10:00:00Z",   optional, shown to nobody
//     "url": "https://.../klavora",         the package: the program's executable file
//     "signature": "untrusted comment: ..." minisign signature of the package (its text, or base64)
//   }
//
// Other keys are ignored; duplicate keys and invalid UTF-8 are refused.
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::updater {

struct FeedEntry {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

Result<FeedEntry> parse_feed(std::string_view body);

}  // namespace klavora::updater
