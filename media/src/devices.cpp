#include "klavora/media/devices.h"

#include "klavora/base/text.h"

#include <algorithm>
#include <cstdlib>

#include "klavora/media/c_api.h"
#include "klavora/media/device_sources.h"

namespace klavora::media {
namespace {

std::optional<InputDevice> device_from_json(const json::Json& v) {
  if (v.is_object()) {
    auto id = json::get_string(v, "id");
    auto name = json::get_string(v, "name");
    auto is_default = json::get_bool(v, "is_default");
    if (!id || !name || !is_default) return std::nullopt;
    return InputDevice{*id, *name, *is_default};
  }
  if (v.is_array() && v.size() == 3 && v[0].is_string() && v[1].is_string() && v[2].is_boolean())
    return InputDevice{v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<bool>()};
  return std::nullopt;
}

}  // namespace

std::string_view permission_text(DevicePermission permission) {
  switch (permission) {
    case DevicePermission::granted: return "granted";
    case DevicePermission::denied: return "denied";
    case DevicePermission::not_determined: break;
  }
  return "not-determined";
}

json::Json to_json(const InputDevice& device) {
  json::Json j = json::Json::object();
  j["id"] = device.id;
  j["name"] = device.name;
  j["is_default"] = device.is_default;
  return j;
}

void sort_default_first(std::vector<InputDevice>& devices) {
  std::stable_partition(devices.begin(), devices.end(), [](const InputDevice& d) { return d.is_default; });
}

std::vector<InputDevice> parse_device_list(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<InputDevice> out;
  for (const auto& v : *parsed) {
    auto d = device_from_json(v);
    if (!d) return {};
    out.push_back(std::move(*d));
  }
  sort_default_first(out);
  return out;
}

std::vector<InputDevice> audio_inputs() {
  auto snapshot = query_pulse();
  if (!snapshot) return {};
  return microphones_from(*snapshot);
}

std::vector<InputDevice> cameras() {
  char* raw = klavora_video_devices_json();
  if (!raw) return {};
  std::string text = text::to_valid_utf8(raw);
  klavora_media_string_free(raw);
  return parse_device_list(text);
}

DevicePermission permission_status(DeviceKind kind) {
  switch (klavora_av_authorization_status(static_cast<int32_t>(kind))) {
    case 3: return DevicePermission::granted;
    case 0: return DevicePermission::not_determined;
    default: return DevicePermission::denied;
  }
}

DevicePermission request_permission(DeviceKind kind) {
  return klavora_av_request_access(static_cast<int32_t>(kind)) == 1 ? DevicePermission::granted
                                                                     : DevicePermission::denied;
}

}  // namespace klavora::media
