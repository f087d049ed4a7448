#pragma once
// Telling the user about a new capture: handing it to automatic upload, and either an "Uploading"
// notice (signed in and queued) or the file's path on the clipboard with the caller's notice.
#include <string>

#include "core/state/capture_item.h"

namespace klavora::app {

class App;

inline constexpr std::uint64_t kUploadProgressNoticeMs = 1'800'000;
inline constexpr std::uint64_t kUploadHintNoticeMs = 1400;
inline constexpr const char* kUploadHintBody = "The link will be copied to your clipboard when ready";

void announce_capture(App& app, const CaptureItem& item, const std::string& title, const std::string& body);

}  // namespace klavora::app
