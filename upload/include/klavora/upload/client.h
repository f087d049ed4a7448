#pragma once
// The blocking client of the sharing service's HTTP API under "/v1/".
//
// Every call blocks until the service answered or the request failed, and never retries. The answer
// rule shared by all calls:
//  - no answer (connection, TLS, time-out): UploadError::Http;
//  - status 200-299: the call's own handling; an answer that does not decode is UploadError::Http;
//  - any other status: UploadError::Status with the code and the answer's text (cut to
//    ERROR_TEXT_MAX_BYTES; empty when it can't be read).
// Only the four requests of the multipart upload (open, part, complete, abandon) are sent once more
// after a 401, when the refresh hook hands out new credentials.
//
// Answers are read strictly: exactly one JSON value; keys a record does not know are skipped; a key
// the record knows may occur only once; null is refused for required keys; integers must be whole,
// not negative and inside their type's range.
//
// Ids handed out by the service are percent-encoded into paths and queries; "", "." and ".." are
// refused, so no answer can aim a credentialed request elsewhere.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/result.h"
#include "klavora/upload/auth.h"
#include "klavora/upload/error.h"
#include "klavora/upload/records.h"

namespace klavora::upload {

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{std::chrono::seconds(120)};

inline constexpr std::uint64_t MIN_PART_SIZE = 5'242'880;       // 5 MiB
inline constexpr std::uint64_t DEFAULT_PART_SIZE = 10'485'760;  // 10 MiB
// A larger part size proposed by the service is brought down to this one, so no answer can make a
// single part request outgrow what the request time-out allows.
inline constexpr std::uint64_t MAX_PART_SIZE = 67'108'864;  // 64 MiB

inline constexpr std::uint64_t POSTER_MAX_BYTES = 524'288;    // 512 KiB
inline constexpr std::uint64_t AUDIO_MAX_BYTES = 25'165'824;  // 24 MiB

// Answer bodies are read up to this many bytes; a success answer that is longer is refused.
inline constexpr std::size_t MAX_ANSWER_BYTES = 4 * 1024 * 1024;
// The list of shared captures is read up to this many bytes (25 records take a few KiB): a longer
// answer is refused, so a service listing thousands cannot swell every state event and page.
inline constexpr std::size_t MAX_GRABS_ANSWER_BYTES = 1024 * 1024;
// The answer text kept in UploadError::Status.
inline constexpr std::size_t ERROR_TEXT_MAX_BYTES = 1024;

struct ClientOptions {
  std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;
};

// Called once after each acknowledged part with the bytes sent so far and UploadMeta::bytes.
// Returning false cancels the upload.
using UploadProgress = std::function<bool(std::uint64_t sent_bytes, std::uint64_t total_bytes)>;

class Client {
 public:
  // `base_url` with every trailing "/" removed; it must be https (http only to loopback hosts).
  static Result<Client, UploadError> create(std::string_view base_url, Auth auth, ClientOptions options = {});

  // Installs the refresh hook (an empty function: none), dropping any earlier one.
  Client with_refresh(RefreshHook hook) &&;

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  const std::string& base_url() const;

  // Sends one regular file in parts: open, parts, complete. A missing, unreadable or empty file is
  // refused before anything is sent; any failure after the service opened the upload abandons it
  // before returning. Parts are read from the file while they go out: memory does not grow with the
  // part size. A part is sent again only after a refreshed 401.
  Result<Uploaded, UploadError> upload(const std::filesystem::path& file, const UploadMeta& meta,
                                       const UploadProgress& progress) const;

  // Side files of an uploaded capture, by its grab id.
  Result<void, UploadError> upload_poster(std::string_view grab, const std::filesystem::path& jpeg) const;
  // Returns the number of bytes sent.
  Result<std::uint64_t, UploadError> upload_audio(std::string_view grab, const std::filesystem::path& m4a) const;
  Result<void, UploadError> upload_cursor(std::string_view grab, std::string_view json_text) const;
  Result<void, UploadError> rename(std::string_view grab, std::string_view title) const;
  // Nothing when the service has no transcript for the capture (404).
  Result<std::optional<Transcript>, UploadError> transcript(std::string_view grab) const;

  // Account calls.
  Result<Usage, UploadError> me() const;
  Result<std::vector<WatchSession>, UploadError> activity(std::uint64_t since) const;
  Result<bool, UploadError> claim_referral(std::string_view claim) const;
  // The account's shared captures, asking for `limit` of them, as the service lists them; an answer
  // longer than MAX_GRABS_ANSWER_BYTES is an error.
  Result<std::vector<RemoteGrab>, UploadError> grabs(std::uint32_t limit) const;
  Result<std::vector<Quib>, UploadError> quibs() const;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace klavora::upload
