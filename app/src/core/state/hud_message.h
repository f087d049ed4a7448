#pragma once
// The notice the notice window "hud" shows (windows/hud.h shows and hides it).
#include <cstdint>
#include <optional>
#include <string>

#include "klavora/base/json_fwd.h"

namespace klavora::app {

// One notice shown in the notice window "hud".
struct HudMessage {
  std::string title;
  std::string body;
  std::optional<std::string> item_id;
  std::uint64_t generation = 0;  // 1 for the first notice since start, then one more each time
  bool progress = false;         // the card shows the upload progress of item_id instead of the body
};

// {"title", "body", "item_id", "generation", "progress"}; item_id is null when the notice has none.
json::Json to_json(const HudMessage& m);

}  // namespace klavora::app
