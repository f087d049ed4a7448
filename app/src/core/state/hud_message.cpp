/*
 * Builds the JSON form of a notice, writing each key every time, even for an empty body.
 */
#include "core/state/hud_message.h"

#include "klavora/base/json.h"

namespace klavora::app {

json::Json to_json(const HudMessage& m) {
  json::Json j = json::Json::object();
  j["title"] = m.title;
  j["body"] = m.body;
  j["item_id"] = m.item_id ? json::Json(*m.item_id) : json::Json(nullptr);
  j["generation"] = m.generation;
  j["progress"] = m.progress;
  return j;
}

}  // namespace klavora::app
