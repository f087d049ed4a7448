/*
 * Puts a tmpfs of a chosen size over a folder, so that tests can run a disk full and free it
 * again. The mount is made in a mount namespace of the process's own, set up once, so the rest of
 * the system does not see it. A step that fails leaves ok_ false and its reason in why_, and fill
 * then does nothing.
 */
#include "klavora/testing/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace klavora::testing {
namespace {

namespace fs = std::filesystem;

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Namespace {
  bool ok = false;
  std::string why;
};

// The setup is tried once and its outcome kept, failure included, so later disks report the same
// reason.
Namespace& own_namespace() {
  static Namespace made = [] {
    Namespace n;
    if (::unshare(CLONE_NEWNS) != 0) {
      n.why = sys_error("no mount namespace of its own");
    } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      n.why = sys_error("mounts not made private");
    } else {
      n.ok = true;
    }
    return n;
  }();
  return made;
}

}  // namespace

bool own_mount_namespace() { return own_namespace().ok; }

SmallDisk::SmallDisk(const fs::path& folder, std::size_t bytes) : folder_(folder), filler_(folder / ".filler") {
  const Namespace& ns = own_namespace();
  if (!ns.ok) {
    why_ = ns.why;
    return;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // What the folder holds now is copied onto the new disk.
  const fs::path held = folder_.parent_path() / (folder_.filename().string() + ".held");
  fs::remove_all(held, ec);
  // The tmpfs will hide the folder's contents, so they are set aside next to it first.
  fs::copy(folder_, held, fs::copy_options::recursive, ec);
  if (ec) {
    why_ = "cannot copy " + folder_.string() + ": " + ec.message();
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = sys_error("cannot mount a tmpfs on " + folder_.string());
    fs::remove_all(held, ec);
    return;
  }
  fs::copy(held, folder_, fs::copy_options::recursive, ec);
  fs::remove_all(held, ec);
  if (ec) {
    why_ = "cannot copy back into " + folder_.string() + ": " + ec.message();
    ::umount2(folder_.c_str(), MNT_DETACH);
    return;
  }
  ok_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the disk out of the tree even while a file on it is open. The folder's
  // earlier contents then show again.
  if (ok_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
  if (!ok_) return false;
  int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A disk without room for even a new file counts as full already.
  if (fd < 0) return errno == ENOSPC;
  const std::vector<char> block(4096, 'x');
  bool full = false;
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    // A short write is progress too; the loop goes on until not one more byte fits.
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    full = n < 0 && errno == ENOSPC;
    break;
  }
  ::close(fd);
  return full;
}

// Deleting the filler gives back the space that fill took. Without a filler nothing happens.
void SmallDisk::make_room() {
  std::error_code ec;
  fs::remove(filler_, ec);
}

}  // namespace klavora::testing
