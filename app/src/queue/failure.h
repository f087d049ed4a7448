#pragma once
// How a failed upload attempt is judged and worded: the short reason the user sees, the analytics
// cause and verdict, and whether the capture is tried again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/upload/error.h"

namespace klavora::app::queue {

enum class Verdict { session_dead, transient, permanent };

struct Judged {
  std::string cause;  // "http_<code>", "network", "file", "other"
  Verdict verdict = Verdict::transient;
};

// The reason an empty capture file gets; it is never retried.
inline constexpr std::string_view kEmptyFileReason = "the file is empty";

// 401: session dead; 408, 429, 5xx and other codes outside 4xx, transport failures, other file errors
// and the client's own messages: transient; other 4xx, a missing or unreadable file, an empty file:
// permanent.
Judged judge(const upload::UploadError& error);

// "session_dead", "transient" or "permanent".
std::string_view verdict_text(Verdict verdict);

// The short text shown to the user for a failed attempt.
std::string short_reason(const upload::UploadError& error);

}  // namespace klavora::app::queue

namespace klavora::app {

// The time left before a share link expires: "under an hour", "{} hours" (below 48 hours, rounded
// down) or "{} days" (whole hours rounded up to days). An expiry in the past reads "under an hour".
std::string expiry_phrase(std::uint64_t expiry_ms, std::uint64_t now_ms);

// The analytics size bucket of a capture: "<1MB", "1-10MB", "10-100MB", "100-500MB", "500MB-1GB", "1GB+".
std::string_view size_bucket(std::uint64_t bytes);

struct NoticeText {
  std::string title;
  std::string body;
};

// The notice after an announced upload finished.
NoticeText upload_notice(bool anonymous, std::size_t rolled_off, std::optional<std::uint64_t> expiry_ms,
                         std::uint64_t now_ms);

// The body of the notice after a batch that finished `count` background uploads.
std::string batch_notice_body(std::uint64_t count);

}  // namespace klavora::app
