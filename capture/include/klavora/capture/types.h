#pragma once
// The capture engine's vocabulary: plain values copied freely, with their debug forms (used in log
// fields) and their JSON forms (written compactly for the front end, never read back).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klavora/base/json_fwd.h"

namespace klavora::capture {

// The program's own identity as it appears in window lists.
inline constexpr const char* kOwnAppId = "com.orvendel.klavora";
inline constexpr const char* kOwnAppName = "Klavora";

// A rectangle on one display, in display points, origin at that display's top-left corner.
struct Region {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Region&) const = default;
};

// What to capture.
struct DisplayTarget {
  std::uint32_t id = 0;
  bool operator==(const DisplayTarget&) const = default;
};
struct WindowTarget {
  std::uint32_t id = 0;
  bool operator==(const WindowTarget&) const = default;
};
struct RegionTarget {
  std::uint32_t display_id = 0;
  Region region;
  bool operator==(const RegionTarget&) const = default;
};
using CaptureTarget = std::variant<DisplayTarget, WindowTarget, RegionTarget>;

// How the pixel size of a capture follows from its size in points.
struct ScaleMode {
  enum class Kind { native, points, maxedge };
  Kind kind = Kind::maxedge;
  std::uint32_t px = 1920;  // longest side limit, used by `maxedge` only

  static ScaleMode native() { return {Kind::native, 0}; }
  static ScaleMode points() { return {Kind::points, 0}; }
  static ScaleMode maxedge(std::uint32_t px) { return {Kind::maxedge, px}; }
  bool operator==(const ScaleMode&) const = default;
};

enum class VideoCodec { h264, hevc };

// How to record (and how to take screenshots). Field order is the JSON key order.
struct RecordOptions {
  std::uint32_t fps = 30;
  bool show_cursor = true;
  bool microphone = false;
  bool system_audio = false;
  ScaleMode scale = ScaleMode::maxedge(1920);
  VideoCodec codec = VideoCodec::h264;
  std::vector<std::string> exclude_bundle_ids;      // applications left out of display and area captures
  std::vector<std::uint32_t> include_window_ids;    // windows kept although their application is excluded
  std::optional<std::string> microphone_device_id;  // none: the system default
  bool operator==(const RecordOptions&) const = default;
};

// The screen-capture permission.
enum class PermissionStatus { granted, denied };

struct DisplayInfo {
  std::uint32_t id = 0;
  double x = 0;              // left edge in the desktop, points
  double y = 0;              // top edge in the desktop, points
  std::uint32_t width = 0;   // points
  std::uint32_t height = 0;  // points
  float scale = 1.0f;        // point-to-pixel scale
  bool is_main = false;
  bool operator==(const DisplayInfo&) const = default;
};

struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowFrame&) const = default;
};

struct WindowInfo {
  std::uint32_t id = 0;
  std::optional<std::string> title;      // none when absent or empty
  std::optional<std::string> app_name;   // none when the window has no owning application
  std::optional<std::string> bundle_id;  // application identifier; none as above
  WindowFrame frame;                     // desktop points
  std::int32_t layer = 0;
  bool on_screen = false;
  bool operator==(const WindowInfo&) const = default;
};

struct RecordingResult {
  std::filesystem::path path;
  std::chrono::nanoseconds duration{0};
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Why the recording ended before it was stopped (a segment that could not be written); the file holds
  // what was written until then. None: it ran until the stop.
  std::optional<std::string> cut_short;
};

// What a screenshot wrote.
struct Screenshot {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Numbers as the debug forms write them: shortest round-trip text, whole numbers with ".0".
std::string debug_number(double value);
// Shortest decimal text of a number: 640 -> "640", 1.5 -> "1.5".
std::string short_number(double value);

std::string debug(const Region& region);
std::string debug(const CaptureTarget& target);
std::string debug(PermissionStatus status);

std::string to_text(PermissionStatus status);  // "granted" / "denied"
std::string to_text(VideoCodec codec);         // "h264" / "hevc"

json::Json to_json(const Region& region);
json::Json to_json(const ScaleMode& scale);
json::Json to_json(const RecordOptions& options);
json::Json to_json(PermissionStatus status);

}  // namespace klavora::capture
