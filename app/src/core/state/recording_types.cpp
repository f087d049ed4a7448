/*
 * Builds the JSON form of a recording status from ready values; the elapsed time is copied, not
 * computed here.
 */
#include "core/state/recording_types.h"

#include "klavora/base/json.h"

namespace klavora::app {

json::Json to_json(const RecordingStatus& s) {
  json::Json j = json::Json::object();
  j["active"] = s.active;
  j["paused"] = s.paused;
  j["elapsed_ms"] = s.elapsed_ms;
  j["started_at_ms"] = s.started_at_ms ? json::Json(*s.started_at_ms) : json::Json(nullptr);
  return j;
}

}  // namespace klavora::app
