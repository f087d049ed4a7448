/*
 * Writes upload stages and progress counts as JSON. For a stage, the "stage" key names the
 * variant's current alternative and decides which other keys are present, so a reader must look at
 * it first.
 */
#include "core/state/upload_stage.h"

#include "klavora/base/json.h"

namespace klavora::app {
namespace {
json::Json opt(const std::optional<std::uint64_t>& v) { return v ? json::Json(*v) : json::Json(nullptr); }
}  // namespace

json::Json to_json(const UploadStage& stage) {
  json::Json j = json::Json::object();
  // get_if gives null for every alternative but the current one, so one branch runs. An
  // alternative added to the variant without a branch here would come out as an empty object.
  if (auto* q = std::get_if<UploadQueued>(&stage)) {
    j["stage"] = "queued";
    j["retry_at"] = opt(q->retry_at);
  } else if (auto* u = std::get_if<UploadUploading>(&stage)) {
    j["stage"] = "uploading";
    j["sent"] = u->sent;
    j["total"] = u->total;
  } else if (auto* f = std::get_if<UploadFailed>(&stage)) {
    j["stage"] = "failed";
    j["reason"] = f->reason;
    j["retry_at"] = opt(f->retry_at);
  }
  return j;
}

json::Json to_json(const UploadProgress& p) {
  json::Json j = json::Json::object();
  j["id"] = p.id;
  j["sent"] = p.sent;
  j["total"] = p.total;
  return j;
}

json::Json to_json(const SyncProgress& p) {
  json::Json j = json::Json::object();
  j["done"] = p.done;
  j["total"] = p.total;
  return j;
}

}  // namespace klavora::app
