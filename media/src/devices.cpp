#include "klavora/media/devices.h"

#include <algorithm>
#include <chrono>

#include "klavora/base/json.h"
#include "klavora/media/device_sources.h"

namespace klavora::media {
namespace {

// The microphone check runs each time the state snapshot is built: a short wait only.
constexpr std::chrono::milliseconds kStatusTimeout{2000};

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
  auto list = cameras_from_nodes(scan_video_nodes());
  // A card name that is not valid UTF-8 can't be shown or sent to the page: no list rather than a
  // garbled one.
  for (const auto& camera : list) {
    if (!json::is_valid_utf8(camera.id) || !json::is_valid_utf8(camera.name)) return {};
  }
  sort_default_first(list);
  return list;
}

DevicePermission permission_status(DeviceKind kind) {
  if (kind == DeviceKind::microphone) {
    return query_pulse(kStatusTimeout) ? DevicePermission::granted : DevicePermission::denied;
  }
  return camera_permission_from_nodes(scan_video_nodes());
}

DevicePermission request_permission(DeviceKind kind) {
  // Nothing to ask on Linux: access is what the system allows now.
  return permission_status(kind) == DevicePermission::granted ? DevicePermission::granted : DevicePermission::denied;
}

}  // namespace klavora::media
