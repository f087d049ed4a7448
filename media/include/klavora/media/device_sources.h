#pragma once
// The two system sources behind the device lists, split into a query of the system and a pure
// mapping, so the mapping can be tested with hand-made input.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klavora/media/devices.h"

namespace klavora::media {

// --- PulseAudio ---------------------------------------------------------------------------------

struct PulseSource {
  std::string name;         // e.g. "alsa_input.usb-...", the device id
  std::string description;  // shown to the user
  bool is_monitor = false;  // the monitor of a sink (system audio), not a microphone
};

struct PulseSnapshot {
  std::string default_source;
  std::vector<PulseSource> sources;  // in the server's order
};

inline constexpr std::chrono::milliseconds kPulseTimeout{3000};

// Connects to the Pulse server of this session (never starting one) and reads the default source
// and the source list; none when no server answers within `timeout`.
std::optional<PulseSnapshot> query_pulse(std::chrono::milliseconds timeout = kPulseTimeout);

// Non-monitor sources as devices, default first.
std::vector<InputDevice> microphones_from(const PulseSnapshot& snapshot);

// --- V4L2 ---------------------------------------------------------------------------------------

struct VideoNode {
  std::string path;        // "/dev/video0"
  int open_error = 0;      // errno of a failed open, 0 when it opened
  std::uint32_t caps = 0;  // device capabilities (V4L2 device_caps), 0 when unknown
  std::string card;        // the driver's card name
};

// The /dev/videoN nodes of `dev_dir`, in ascending N, each opened and queried.
std::vector<VideoNode> scan_video_nodes(const std::filesystem::path& dev_dir = "/dev");

// Capture nodes as cameras, in node order; the first is the default.
std::vector<InputDevice> cameras_from_nodes(const std::vector<VideoNode>& nodes);

// The camera access state: denied when a node refused to open with EACCES (or EPERM), else granted.
DevicePermission camera_permission_from_nodes(const std::vector<VideoNode>& nodes);

// The compact camera JSON of the C interface; none when a name is not valid UTF-8.
std::optional<std::string> cameras_json(const std::vector<InputDevice>& cameras);

}  // namespace klavora::media
