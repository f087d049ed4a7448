#pragma once
// Readers of the service's answer records (strict rules: wire.h) and writers of its request bodies.
#include <string>
#include <vector>

#include "klavora/base/result.h"
#include "klavora/upload/records.h"
#include "wire.h"

namespace klavora::upload::records {

Result<Opened> read_opened(const wire::Json& v);
Result<PartDone> read_part_done(const wire::Json& v);
Result<Completed> read_completed(const wire::Json& v);
Result<Transcript> read_transcript(const wire::Json& v);
Result<Usage> read_usage(const wire::Json& v);
Result<std::vector<WatchSession>> read_activity_body(const wire::Json& v);
Result<bool> read_claimed(const wire::Json& v);
Result<std::vector<RemoteGrab>> read_grabs_body(const wire::Json& v);
Result<std::vector<Quib>> read_quibs_body(const wire::Json& v);

// "", "." and ".." can't stand as an id: as a path segment they would aim the request elsewhere.
bool usable_id(std::string_view id);

wire::Json upload_meta_json(const UploadMeta& meta);
wire::Json complete_body_json(const std::string& upload_id, const std::vector<PartDone>& parts);

}  // namespace klavora::upload::records
