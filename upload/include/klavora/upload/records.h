#pragma once
// The sharing service's wire records. On the wire the keys are camelCase ("fileName"); here the
// fields are snake_case. Answers are read strictly (see client.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "klavora/base/json_fwd.h"

namespace klavora::upload {

// Body of the request that opens an upload. Keys in this order: "kind", "fileName", "contentType",
// "bytes", "width", "height", "durationSecs" (null when absent), "quibId" (left out when absent).
struct UploadMeta {
  std::string kind;  // "video" or "image"
  std::string file_name;
  std::string content_type;  // "video/mp4", "image/png"
  std::uint64_t bytes = 0;   // the file's size; also the total handed to the progress callback
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> duration_secs;
  std::optional<std::string> quib_id;  // the brand the capture is filed under
};

// Answer to the open request.
struct Opened {
  std::string id;         // the capture's id on the service (the grab id)
  std::string upload_id;  // the service's id of this multipart upload
  std::optional<std::uint64_t> part_size;
  std::optional<std::uint64_t> expires_at;  // Unix ms
  std::size_t rolled_off = 0;               // older captures the service moved to its trash
};

// Answer to one part.
struct PartDone {
  std::uint32_t part_number = 0;
  std::string etag;
};

// Answer to the complete request.
struct Completed {
  std::string share_url;
  std::optional<std::uint64_t> expires_at;
};

// Result of a successful upload.
struct Uploaded {
  std::string id;  // the grab id: used by the side files, rename and transcript
  std::string share_url;
  std::optional<std::uint64_t> expires_at;  // the complete answer's, else the open answer's
  std::size_t rolled_off = 0;
};

struct Transcript {
  std::string status;  // "ready" when done
  std::optional<std::string> title_suggestion;
  std::optional<std::string> error;
};

// The account's storage use and plan (GET /v1/me).
struct Usage {
  std::string plan;
  std::uint64_t bytes = 0;
  std::uint64_t cap_bytes = 0;
  std::uint64_t grabs = 0;
  std::uint64_t active_links = 0;
};

// One viewing of one of the account's shared captures.
struct WatchSession {
  std::string grab_id;
  std::string title;
  std::optional<std::string> quib_name;
  std::optional<std::string> viewer_name;
  std::optional<std::string> place;
  std::uint32_t watched_pct = 0;
  std::uint64_t started_at = 0;  // Unix ms
  std::uint64_t updated_at = 0;  // Unix ms
};

// One capture as the service knows it.
struct RemoteGrab {
  std::string id;
  std::string kind;  // any text; "video" or "image" in practice
  std::string title;
  std::string file_name;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> duration_secs;
  std::uint64_t created_at = 0;  // Unix ms
  std::optional<std::uint64_t> expires_at;
  std::string share_url;
  std::optional<std::string> poster_url;
  bool operator==(const RemoteGrab&) const = default;
};

// One brand as the service gives it.
struct Quib {
  std::string id;
  std::string name;
  std::string accent;
  bool is_default = false;
  std::optional<std::string> logo_url;
};

// The records as the front end gets them: the service's keys, in the service's order, an absent
// optional value written as null.
json::Json to_json(const Usage& usage);      // "plan", "bytes", "capBytes", "grabs", "activeLinks"
json::Json to_json(const RemoteGrab& grab);  // the twelve keys of the service's record
json::Json to_json(const WatchSession& session);
json::Json to_json(const Quib& quib);

}  // namespace klavora::upload
