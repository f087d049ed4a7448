/*
 * Scripts a fake HTTP service to answer the calls of a multipart upload: open, send parts,
 * complete, delete, side files and rename. The opening and completion replies are built once from
 * the script, while part replies are computed per request from the number in its path.
 */
#include "klavora/testing/fake_uploads.h"

#include <nlohmann/json.hpp>

namespace klavora::testing {

unsigned part_number_of(const RecordedRequest& request) {
  auto slash = request.path.rfind("/parts/");
  if (slash == std::string::npos) return 0;
  try {
    // Seven is the length of "/parts/", so "/v1/uploads/u1/parts/12" gives 12. Text that is not a
    // number, or is too large for stoul, throws and ends as 0.
    return static_cast<unsigned>(std::stoul(request.path.substr(slash + 7)));
  } catch (const std::exception&) {
    return 0;
  }
}

void script_upload_service(FakeService& fake, const UploadScript& script) {
  nlohmann::ordered_json opened = {{"id", script.id}, {"uploadId", script.upload_id}};
  // Unset options leave their key out of the reply instead of sending null.
  if (script.part_size) opened["partSize"] = *script.part_size;
  if (script.open_expires_at) opened["expiresAt"] = *script.open_expires_at;
  opened["rolledOff"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < script.rolled_off; ++i) opened["rolledOff"].push_back("old-" + std::to_string(i));

  nlohmann::ordered_json completed = {{"shareUrl", script.share_url}};
  if (script.expires_at) completed["expiresAt"] = *script.expires_at;

  fake.on("POST", "/v1/uploads", Reply::json(opened.dump()));
  fake.on("PUT", "/v1/uploads/[^/]+/parts/[0-9]+", Responder([](const RecordedRequest& r) {
            unsigned n = part_number_of(r);
            nlohmann::ordered_json done = {{"partNumber", n}, {"etag", "\"etag-" + std::to_string(n) + "\""}};
            return Reply::json(done.dump());
          }));
  fake.on("POST", "/v1/uploads/[^/]+/complete", Reply::json(completed.dump()));
  fake.on("DELETE", "/v1/uploads/[^/]+", Reply::text(204, ""));
  fake.on("PUT", "/v1/uploads/[^/]+/(poster|audio|cursor)", Reply::text(204, ""));
  fake.on("POST", "/v1/uploads/[^/]+/rename", Reply::text(204, ""));
}

}  // namespace klavora::testing
