#include "klavora/testing/small_disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace klavora::testing {

SmallDisk::SmallDisk(const std::filesystem::path& mount_point, std::size_t bytes) : path_(mount_point) {
  if (::unshare(CLONE_NEWNS) != 0) {
    why_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return;
  }
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(path_, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace klavora::testing
