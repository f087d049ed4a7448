#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "klavora/base/json.h"

namespace klavora::app {

// One notice shown in the notice window "hud".
struct HudMessage {
  std::string title;
  std::string body;
  std::optional<std::string> item_id;
  std::uint64_t generation = 0;  // 1 for the first notice since start, then one more each time
  bool progress = false;         // the card shows the upload progress of item_id instead of the body
};

inline json::Json to_json(const HudMessage& m) {
  json::Json j = json::Json::object();
  j["title"] = m.title;
  j["body"] = m.body;
  j["item_id"] = m.item_id ? json::Json(*m.item_id) : json::Json(nullptr);
  j["generation"] = m.generation;
  j["progress"] = m.progress;
  return j;
}

}  // namespace klavora::app
