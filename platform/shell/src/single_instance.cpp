#include "single_instance.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "klavora/base/log.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell::single_instance";
constexpr std::string_view kRequest = "toggle\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr size_t kMaxRequestBytes = 64;
constexpr size_t kMaxPendingConnections = 8;
constexpr guint kConnectionTimeoutMs = 5000;

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

struct SingleInstance::Connection {
  SingleInstance* owner = nullptr;
  int fd = -1;
  std::string received;
  guint watch = 0;
  guint timeout = 0;
};

struct SingleInstance::Callbacks {
  static gboolean listen_ready(gint, GIOCondition, gpointer data) {
    static_cast<SingleInstance*>(data)->accept_all();
    return G_SOURCE_CONTINUE;
  }

  static gboolean connection_ready(gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    SingleInstance* owner = c->owner;
    char buf[kMaxRequestBytes];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n > 0) c->received.append(buf, static_cast<size_t>(n));
      size_t end = c->received.find('\n');
      if (end != std::string::npos) {
        bool toggle = c->received.substr(0, end + 1) == kRequest;
        if (toggle) send_all(fd, kAnswer);  // the asker may have gone already; the request still counts
        else log::warn(kTarget, "unknown single instance request dropped");
        c->watch = 0;
        owner->drop(c);
        if (toggle && owner->on_request_) owner->on_request_();
        return G_SOURCE_REMOVE;
      }
      if (n == 0 || c->received.size() > kMaxRequestBytes) {
        c->watch = 0;
        owner->drop(c);
        return G_SOURCE_REMOVE;
      }
    }
  }

  static gboolean connection_timeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->timeout = 0;
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }
};

Result<std::filesystem::path> SingleInstance::runtime_folder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(xdg);
  }
  // Our own folder in /tmp: it must be a real folder of ours that nobody else can enter.
  std::filesystem::path folder = "/tmp/klavora-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(sys_error("cannot create " + folder.string(), errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(sys_error("cannot inspect " + folder.string(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail("runtime folder is not private: " + folder.string());
  return folder;
}

namespace {

enum class Asked { sent, not_yet };

// Asks the instance listening at `addr` to toggle and waits (until `deadline`) for its short answer.
// `not_yet` when nothing listens there yet (it may still be setting up); an error when it cannot be asked.
Result<Asked> ask_to_toggle(const sockaddr_un& addr, std::chrono::steady_clock::time_point deadline) {
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd < 0) return fail(sys_error("cannot create socket", errno));
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    if ((e == ENOENT || e == ECONNREFUSED || e == EAGAIN || e == EINTR) && std::chrono::steady_clock::now() < deadline)
      return Asked::not_yet;
    return fail(sys_error("the running instance cannot be reached", e));
  }
  if (!peer_is_us(sock.fd)) return fail("the running instance belongs to another user");
  if (!send_all(sock.fd, kRequest)) return fail(sys_error("the running instance cannot be reached", errno));

  // Wait for the short answer; once the request is sent it counts even when the answer is late.
  std::string answer;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      log::warn(kTarget, "running instance did not answer in time");
      break;
    }
    pollfd p{sock.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[16];
    ssize_t n = ::read(sock.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  if (!answer.empty() && answer != kAnswer) log::warn(kTarget, "unexpected answer from the running instance");
  return Asked::sent;
}

// What the instance holding a data folder's lock wrote into it: its process id and its socket's path.
struct Holder {
  std::string pid;
  std::filesystem::path socket;
};

std::optional<Holder> read_holder(int fd) {
  char buf[512];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  size_t first = text.find('\n');
  if (first == std::string::npos) return std::nullopt;
  size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return std::nullopt;
  return Holder{text.substr(0, first), text.substr(first + 1, second - first - 1)};
}

void write_holder(int fd, const std::filesystem::path& socket_path) {
  const std::string text = std::to_string(::getpid()) + "\n" + socket_path.native() + "\n";
  // Best effort: without it a later start over this folder cannot hand over, and says why instead.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    log::warn(kTarget, "instance lock not written", {{"error", std::strerror(errno)}});
}

// The data folder's lock file, opened for locking. None when the folder cannot hold one (then only the
// runtime folder's lock guards it).
std::optional<int> open_data_lock(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT))
    fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // a full or read-only folder
  if (fd < 0) {
    log::warn(kTarget, "data folder lock unavailable", {{"path", lock_path.string()}, {"error", std::strerror(errno)}});
    return std::nullopt;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier,
                                                                const std::filesystem::path& data_folder,
                                                                int answer_timeout_ms) {
  if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos)
    return fail("invalid identifier: " + identifier);
  auto folder = runtime_folder();
  if (!folder) return fail(folder.error());
  std::filesystem::path lock_path = *folder / (identifier + ".lock");
  std::filesystem::path socket_path = *folder / (identifier + ".sock");
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail(sys_error("cannot open " + lock_path.string(), errno));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_timeout_ms);
  auto secondary = [] {
    auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
    self->role_ = InstanceRole::secondary;
    return self;
  };

  // Another instance of this runtime folder (this login session) holds the lock: hand over to it. It may
  // still be setting up its socket: retry until the deadline, and take over if it ends meanwhile.
  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(sys_error("cannot lock " + lock_path.string(), errno));
    auto asked = ask_to_toggle(*addr, deadline);
    if (!asked) return fail(asked.error());
    if (*asked == Asked::sent) return secondary();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  ::unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd < 0) return fail(sys_error("cannot create socket", errno));
  if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return fail(sys_error("cannot bind " + socket_path.string(), errno));
  if (::listen(sock.fd, 16) != 0) return fail(sys_error("cannot listen", errno));
  auto self = std::unique_ptr<SingleInstance>(new SingleInstance());
  self->role_ = InstanceRole::primary;
  self->lock_fd_ = lock.release();
  self->listen_fd_ = sock.release();
  self->socket_path_ = socket_path;
  if (data_folder.empty()) return self;

  // The data folder is the instance's too: a start with another runtime folder (another login session,
  // another environment) over the same files would write over what this one saves.
  const std::filesystem::path data_lock_path = data_folder / kDataLockName;
  auto data_lock_fd = open_data_lock(data_lock_path);
  if (!data_lock_fd) return self;
  Fd data_lock(*data_lock_fd);
  for (;;) {
    if (::flock(data_lock.fd, LOCK_EX | LOCK_NB) == 0) {
      write_holder(data_lock.fd, socket_path);
      self->data_lock_fd_ = data_lock.release();
      return self;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(sys_error("cannot lock " + data_lock_path.string(), errno));
    // Held: hand over to the instance that holds it, through the socket it wrote into the lock file
    // (it may not have written it yet).
    std::optional<Holder> holder = read_holder(data_lock.fd);
    auto refuse = [&](const std::string& reason) {
      return fail("another Klavora (process " + (holder ? holder->pid : std::string("unknown")) +
                  ") is running with the data folder " + data_folder.string() +
                  " and cannot be asked to show itself (" + reason +
                  "); this start leaves so that the two do not write over each other's files");
    };
    if (holder) {
      auto holder_addr = socket_address(holder->socket);
      if (!holder_addr) return refuse(holder_addr.error());
      auto asked = ask_to_toggle(*holder_addr, deadline);
      if (!asked) return refuse(asked.error());
      if (*asked == Asked::sent) {
        log::info(kTarget, "handed over to the instance using the same data folder",
                  {{"folder", data_folder.string()}, {"pid", holder->pid}});
        return secondary();  // this start's own runtime lock and socket go with `self`
      }
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return refuse(holder ? "it does not answer" : "its lock file does not say where it listens");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::~SingleInstance() {
  if (listen_source_) g_source_remove(listen_source_);
  while (!connections_.empty()) drop(connections_.back().get());
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);  // the lock file stays: removing it would race with a new launch
  if (data_lock_fd_ >= 0) ::close(data_lock_fd_);
}

void SingleInstance::listen(std::function<void()> on_request) {
  if (role_ != InstanceRole::primary) return;
  on_request_ = std::move(on_request);
  if (!listen_source_) listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &Callbacks::listen_ready, this);
}

void SingleInstance::accept_all() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        log::warn(kTarget, "accept failed", {{"error", std::strerror(errno)}});
      return;
    }
    if (!peer_is_us(fd)) {
      log::warn(kTarget, "request from another user dropped");
      ::close(fd);
      continue;
    }
    if (connections_.size() >= kMaxPendingConnections) {
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->owner = this;
    c->fd = fd;
    c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Callbacks::connection_ready,
                             c.get());
    c->timeout = g_timeout_add(kConnectionTimeoutMs, &Callbacks::connection_timeout, c.get());
    connections_.push_back(std::move(c));
  }
}

void SingleInstance::drop(Connection* connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() != connection) continue;
    if (connection->watch) g_source_remove(connection->watch);
    if (connection->timeout) g_source_remove(connection->timeout);
    ::close(connection->fd);
    connections_.erase(it);
    return;
  }
}

}  // namespace klavora::shell
