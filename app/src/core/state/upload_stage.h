#pragma once
// Where one capture stands in the upload pipeline, and the progress records the front end shows.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "klavora/base/json_fwd.h"

namespace klavora::app {

struct UploadQueued {
  std::optional<std::uint64_t> retry_at;
};
struct UploadUploading {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};
struct UploadFailed {
  std::string reason;
  std::optional<std::uint64_t> retry_at;  // none: given up
};
using UploadStage = std::variant<UploadQueued, UploadUploading, UploadFailed>;

struct UploadProgress {
  std::string id;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};

struct SyncProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

json::Json to_json(const UploadStage& stage);
json::Json to_json(const UploadProgress& progress);
json::Json to_json(const SyncProgress& progress);

}  // namespace klavora::app
