/*
 * Holds the log target shared by the module's sources.
 */
#pragma once

namespace klavora::media {
inline constexpr const char* kLogTarget = "klavora_capture::media";
}
