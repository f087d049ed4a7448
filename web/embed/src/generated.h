#pragma once
// The table the packer generates (klavora_web_pack), sorted by key.
#include <cstddef>

#include "klavora/web/assets.h"

namespace klavora::web::generated {

extern const Asset assets[];
extern const std::size_t asset_count;

}  // namespace klavora::web::generated
