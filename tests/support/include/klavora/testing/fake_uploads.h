#pragma once
// Scripts a FakeService as a sharing service that accepts uploads, for tests of the client and of
// the code that drives it (the upload worker), and for benchmarks.
#include <cstdint>
#include <optional>
#include <string>

#include "klavora/testing/fake_service.h"

namespace klavora::testing {

struct UploadScript {
  std::string id = "g1";                         // "id" of the open answer (the grab id)
  std::string upload_id = "u1";                  // "uploadId" of the open answer
  std::optional<std::uint64_t> part_size;        // "partSize" of the open answer, left out when none
  std::optional<std::uint64_t> open_expires_at;  // "expiresAt" of the open answer
  std::size_t rolled_off = 0;                    // entries of "rolledOff"
  std::string share_url = "https://share.example/b/g1";
  std::optional<std::uint64_t> expires_at;  // "expiresAt" of the complete answer
};

// Routes, each replaceable by a later, more specific one:
//  POST /v1/uploads                       -> the open answer of the script
//  PUT  /v1/uploads/<id>/parts/<n>        -> {"partNumber": n, "etag": "\"etag-<n>\""}
//  POST /v1/uploads/<id>/complete         -> {"shareUrl": ..., "expiresAt": ...}
//  DELETE /v1/uploads/<id>                -> 204
//  PUT  /v1/uploads/<id>/(poster|audio|cursor), POST .../rename -> 204
void script_upload_service(FakeService& fake, const UploadScript& script = {});

// The part number of a recorded part request ("/v1/uploads/<id>/parts/<n>"), or 0.
unsigned part_number_of(const RecordedRequest& request);

}  // namespace klavora::testing
