/*
 * Turns an upload error into a retry decision and into words for the user, and words the notices
 * for uploads that succeed. judge and short_reason test the error in the same order: status code,
 * transport failure, file error, empty file, then the rest. They share the helpers for file
 * problems and empty files, so the decision and the text rest on the same classification. The
 * functions after them are pure formatting of numbers passed in, with the current time given by
 * the caller.
 */
#include "queue/failure.h"

#include <optional>
#include <system_error>

namespace klavora::app::queue {
namespace {

bool is_empty_file(const upload::UploadError& error) {
  const auto* message = error.get_if<upload::UploadError::Message>();
  // The match is on the exact text: with any other wording an empty file would fall through to
  // "other" and be retried.
  return message && message->text == "empty file";
}

enum class FileProblem { missing, denied, other };

// Sorts file errors by whether waiting may help: judge gives up on missing and denied, and retries
// on other.
FileProblem file_problem(const std::error_code& code) {
  if (code == std::errc::no_such_file_or_directory) return FileProblem::missing;
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) return FileProblem::denied;
  return FileProblem::other;
}

}  // namespace

Judged judge(const upload::UploadError& error) {
  if (auto code = error.status_code()) {
    std::string cause = "http_" + std::to_string(*code);
    // 401, 408 and 429 must be tested before the 4xx range below, which would make them permanent.
    // So 429 gives "http_429" and transient, 404 gives "http_404" and permanent, and 503 passes
    // every test and ends as transient.
    if (*code == 401) return {cause, Verdict::session_dead};
    if (*code == 408 || *code == 429) return {cause, Verdict::transient};
    if (*code >= 400 && *code <= 499) return {cause, Verdict::permanent};
    return {cause, Verdict::transient};
  }
  // Reached only without a status code, so no answer from the service can be reported as
  // "network".
  if (error.is<upload::UploadError::Http>()) return {"network", Verdict::transient};
  if (auto io = error.io_error()) {
    return {"file", file_problem(*io) == FileProblem::other ? Verdict::transient : Verdict::permanent};
  }
  // An empty file stays empty: trying again would fail the same way for ever.
  if (is_empty_file(error)) return {"file", Verdict::permanent};
  return {"other", Verdict::transient};
}

std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::session_dead: return "session_dead";
    case Verdict::transient: return "transient";
    case Verdict::permanent: return "permanent";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "transient";
}

std::string short_reason(const upload::UploadError& error) {
  if (auto code = error.status_code()) {
    switch (*code) {
      case 401: return "your session ended";
      case 403: return "the service refused it";
      case 404: return "the service has no upload endpoint there";
      case 413: return "this file is too big for the Free plan";
      case 429: return "the service is rate limiting";
      // Codes without their own text go on to the range texts: 409 reads "the service rejected it
      // (409)", 502 "the service is having trouble (502)".
      default: break;
    }
    if (*code >= 400 && *code <= 499) return "the service rejected it (" + std::to_string(*code) + ")";
    return "the service is having trouble (" + std::to_string(*code) + ")";
  }
  if (error.is<upload::UploadError::Http>()) return "network error";
  if (auto io = error.io_error()) {
    switch (file_problem(*io)) {
      case FileProblem::missing: return "the file is no longer on this computer";
      case FileProblem::denied: return "the file can't be read";
      case FileProblem::other: return "the file couldn't be read";
    }
  }
  // Must precede the general message case, which would show the client's raw text instead.
  if (is_empty_file(error)) return std::string(kEmptyFileReason);
  if (const auto* message = error.get_if<upload::UploadError::Message>()) return message->text;
  return "cancelled";
}

}  // namespace klavora::app::queue

namespace klavora::app {

std::string expiry_phrase(std::uint64_t expiry_ms, std::uint64_t now_ms) {
  constexpr std::uint64_t kHourMs = 3'600'000;
  // Clamped to 0, because the unsigned subtraction would wrap round for an expiry already past.
  std::uint64_t left = expiry_ms > now_ms ? expiry_ms - now_ms : 0;
  if (left < kHourMs) return "under an hour";
  std::uint64_t hours = left / kHourMs;
  if (left < 48 * kHourMs) return std::to_string(hours) + " hours";
  // Minutes are dropped before the rounding up: 48 h 59 min counts as 48 hours, (48 + 23) / 24 = 2
  // days, while 49 hours gives 72 / 24 = 3 days.
  return std::to_string((hours + 23) / 24) + " days";
}

// Each limit belongs to the bucket above it: exactly 10 × 1,048,576 bytes is "10-100MB".
std::string_view size_bucket(std::uint64_t bytes) {
  constexpr std::uint64_t kMb = 1'048'576;
  if (bytes < kMb) return "<1MB";
  if (bytes < 10 * kMb) return "1-10MB";
  if (bytes < 100 * kMb) return "10-100MB";
  if (bytes < 500 * kMb) return "100-500MB";
  if (bytes < 1024 * kMb) return "500MB-1GB";
  return "1GB+";
}

// The first case that fits wins: an anonymous upload ignores the other values, and videos moved to
// the trash take precedence over the expiry.
NoticeText upload_notice(bool anonymous, std::size_t rolled_off, std::optional<std::uint64_t> expiry_ms,
                         std::uint64_t now_ms) {
  if (anonymous) return {"Uploaded", "Link copied to your clipboard"};
  if (rolled_off == 1)
    return {"Upload complete", "Link copied · an older video moved to your Klavora trash to make room"};
  if (rolled_off > 1)
    return {"Upload complete",
            "Link copied · " + std::to_string(rolled_off) + " older videos moved to your Klavora trash to make room"};
  if (expiry_ms) return {"Upload complete", "Link copied · expires in " + expiry_phrase(*expiry_ms, now_ms)};
  return {"Upload complete", "Link copied to your clipboard"};
}

std::string batch_notice_body(std::uint64_t count) {
  if (count == 1) return "1 capture now has a link";
  return std::to_string(count) + " captures now have links";
}

}  // namespace klavora::app
