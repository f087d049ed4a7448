/*
 * Writes the capture types as text and JSON. The debug functions build on each other, from numbers
 * through regions to targets, and give the capitalised, struct-like form used in logs; to_text
 * gives the lower-case words that to_json also puts into its output. The JSON of a Region has the
 * same four keys that read_region expects, so the two must change together.
 */
#include "klavora/capture/types.h"

#include "klavora/base/json.h"

#include <charconv>
#include <cmath>

namespace klavora::capture {

std::string short_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double (0.1
  // stays "0.1", 1.0 becomes "1"). That always fits in 64 characters, so the error code needs no
  // check.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string debug_number(double value) {
  std::string text = short_number(value);
  // Marks whole numbers as floating point: 3 becomes "3.0", while "0.5" and "1e+30" stay as they
  // are. The isfinite test keeps "NaN" and "inf" from getting the suffix.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string debug(const Region& r) {
  return "Region { x: " + debug_number(r.x) + ", y: " + debug_number(r.y) + ", width: " + debug_number(r.width) +
         ", height: " + debug_number(r.height) + " }";
}

std::string debug(const CaptureTarget& target) {
  // std::visit needs an overload for each alternative, so a new kind of target does not compile
  // until it is given its text here.
  struct Visitor {
    std::string operator()(const DisplayTarget& t) const { return "Display { id: " + std::to_string(t.id) + " }"; }
    std::string operator()(const WindowTarget& t) const { return "Window { id: " + std::to_string(t.id) + " }"; }
    std::string operator()(const RegionTarget& t) const {
      return "Region { display_id: " + std::to_string(t.display_id) + ", region: " + debug(t.region) + " }";
    }
  };
  return std::visit(Visitor{}, target);
}

std::string debug(PermissionStatus status) { return status == PermissionStatus::granted ? "Granted" : "Denied"; }

std::string to_text(PermissionStatus status) { return status == PermissionStatus::granted ? "granted" : "denied"; }

std::string to_text(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

json::Json to_json(const Region& r) {
  json::Json out = json::Json::object();
  out["x"] = r.x;
  out["y"] = r.y;
  out["width"] = r.width;
  out["height"] = r.height;
  return out;
}

json::Json to_json(const ScaleMode& scale) {
  json::Json out = json::Json::object();
  switch (scale.kind) {
    case ScaleMode::Kind::native: out["mode"] = "native"; break;
    case ScaleMode::Kind::points: out["mode"] = "points"; break;
    case ScaleMode::Kind::maxedge:
      out["mode"] = "maxedge";
      // Only this mode carries a size; the other two leave the "px" key out.
      out["px"] = scale.px;
      break;
  }
  return out;
}

json::Json to_json(const RecordOptions& o) {
  json::Json out = json::Json::object();
  out["fps"] = o.fps;
  out["show_cursor"] = o.show_cursor;
  out["microphone"] = o.microphone;
  out["system_audio"] = o.system_audio;
  out["scale"] = to_json(o.scale);
  out["codec"] = to_text(o.codec);
  // Created before the loop so that an empty list is written as [] and the key is still there.
  out["exclude_bundle_ids"] = json::Json::array();
  for (const auto& id : o.exclude_bundle_ids) out["exclude_bundle_ids"].push_back(id);
  out["include_window_ids"] = json::Json::array();
  for (auto id : o.include_window_ids) out["include_window_ids"].push_back(id);
  // Without a chosen device the key stays, with null as its value.
  out["microphone_device_id"] = o.microphone_device_id ? json::Json(*o.microphone_device_id) : json::Json(nullptr);
  return out;
}

json::Json to_json(PermissionStatus status) { return to_text(status); }

}  // namespace klavora::capture
