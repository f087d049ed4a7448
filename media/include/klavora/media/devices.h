#pragma once
// Microphones and cameras, and the access to them.
//  - Microphones are the PulseAudio sources that are not monitors of a sink (works against
//    PipeWire's Pulse server too); the id is the source name, the name its description.
//  - Cameras are V4L2 video capture nodes (metadata and output nodes are left out); the id is
//    "label:" + the card name, which the web view can match against its own device labels.
//  - Access: the microphone is granted when the Pulse server answers; a camera node that refuses to
//    open with EACCES means camera access is denied. Linux asks no questions, so a request reports
//    the state as it is.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/json_fwd.h"

namespace klavora::media {

enum class DeviceKind : std::int32_t { microphone = 0, camera = 1 };

struct InputDevice {
  std::string id;
  std::string name;
  bool is_default = false;
  bool operator==(const InputDevice&) const = default;
};

enum class DevicePermission { not_determined, granted, denied };

// "not-determined", "granted", "denied".
std::string_view permission_text(DevicePermission permission);

// {"id":..,"name":..,"is_default":..} in that key order.
json::Json to_json(const InputDevice& device);

// Stable sort: default devices first, the others keep their order.
void sort_default_first(std::vector<InputDevice>& devices);

// Reads a camera list: one JSON array whose elements are objects with "id", "name", "is_default"
// (unknown keys skipped) or arrays of those three values; only white space may follow. Any fault
// (malformed JSON, missing or repeated key, wrong type, wrong element count) gives an empty list.
// The result is sorted default first.
std::vector<InputDevice> parse_device_list(std::string_view text);

// The microphones, default first; empty when no Pulse server answers.
std::vector<InputDevice> audio_inputs();
// The cameras, default first (read through the module's camera JSON).
std::vector<InputDevice> cameras();
// The access state of a kind right now; never prompts.
DevicePermission permission_status(DeviceKind kind);
// Asks for access and returns granted or denied, never not-determined.
DevicePermission request_permission(DeviceKind kind);

}  // namespace klavora::media
