// Cameras from the V4L2 device nodes.
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "klavora/media/device_sources.h"

#include "klavora/base/json.h"

namespace klavora::media {
namespace {

// "video12" -> 12; other names -> -1.
long node_number(const std::string& name) {
  // Only names of 6 to 12 characters pass, so at most 7 digits follow "video" and n cannot
  // overflow.
  if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 12) return -1;
  long n = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    // For "video12", n goes from 0 to 1, then 1 * 10 + 2 = 12.
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

// Nodes that fail to open stay in the list with their errno, because camera_permission_from_nodes
// reads refusals from it. A missing folder gives an empty list.
std::vector<VideoNode> scan_video_nodes(const std::filesystem::path& dev_dir) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  // The error_code forms keep a failing scan from throwing; it ends with what was found so far.
  for (std::filesystem::directory_iterator it(dev_dir, ec), end; !ec && it != end; it.increment(ec)) {
    long n = node_number(it->path().filename().string());
    if (n >= 0) found.emplace_back(n, it->path().string());
  }
  // Sorting by number puts video2 before video10, which text order would reverse.
  std::sort(found.begin(), found.end());
  std::vector<VideoNode> nodes;
  for (const auto& [n, path] : found) {
    VideoNode node;
    node.path = path;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      node.open_error = errno;
      nodes.push_back(std::move(node));
      continue;
    }
    v4l2_capability cap{};
    int rc;
    do rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      // capabilities covers the whole device, which may own several nodes; device_caps describes
      // just this node, but is filled in only when the flag says so.
      node.caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      const char* card = reinterpret_cast<const char*>(cap.card);
      // strnlen stops at the array's end if the driver left no NUL.
      node.card.assign(card, strnlen(card, sizeof cap.card));
    }
    ::close(fd);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::vector<InputDevice> cameras_from_nodes(const std::vector<VideoNode>& nodes) {
  std::vector<InputDevice> out;
  for (const auto& n : nodes) {
    if (n.open_error != 0) continue;
    const bool capture = n.caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    // Memory-to-memory nodes (hardware codecs, scalers) also report capture; metadata nodes do not.
    const bool other = n.caps & (V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_VIDEO_OUTPUT |
                                 V4L2_CAP_VIDEO_OUTPUT_MPLANE);
    if (!capture || other) continue;
    // The last value is true for the first accepted camera only, as out is still empty then.
    out.push_back(InputDevice{"label:" + n.card, n.card, out.empty()});
  }
  return out;
}

DevicePermission camera_permission_from_nodes(const std::vector<VideoNode>& nodes) {
  // One refused node is enough for denied, even if others opened. Other errors, such as EBUSY, and
  // an empty list count as granted.
  for (const auto& n : nodes)
    if (n.open_error == EACCES || n.open_error == EPERM) return DevicePermission::denied;
  return DevicePermission::granted;
}

std::optional<std::string> cameras_json(const std::vector<InputDevice>& cameras) {
  json::Json arr = json::Json::array();
  for (const auto& c : cameras) arr.push_back(to_json(c));
  auto text = json::dump_compact(arr);
  // A card name that is not valid UTF-8 makes the dump fail; the error text is dropped here.
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace klavora::media
