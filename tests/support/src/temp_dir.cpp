#include "klavora/testing/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace klavora::testing {
namespace {

std::mutex g_live_mutex;
std::vector<std::filesystem::path>& live() {
  static auto* dirs = new std::vector<std::filesystem::path>();  // never destroyed: used at exit
  return *dirs;
}

void remove_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

// The processes whose parent is this process, each as a pidfd (closed on exec).
std::vector<int> child_pidfds() {
  std::vector<int> fds;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return fds;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid) || ppid != self || state == "Z") continue;
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0) fds.push_back(static_cast<int>(fd));
  }
  closedir(proc);
  return fds;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "klavora-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  std::lock_guard lock(g_live_mutex);
  live().push_back(path_);
}

TempDir::~TempDir() {
  remove_dir(path_);
  std::lock_guard lock(g_live_mutex);
  auto& dirs = live();
  dirs.erase(std::remove(dirs.begin(), dirs.end(), path_), dirs.end());
}

std::vector<std::filesystem::path> live_temp_dirs() {
  std::lock_guard lock(g_live_mutex);
  return live();
}

void remove_after_exit(const std::vector<std::filesystem::path>& dirs) {
  if (dirs.empty()) return;
  // Everything the helper needs is made before the fork: this process has other threads.
  std::vector<pollfd> waits;
  const long self = syscall(SYS_pidfd_open, getpid(), 0);
  if (self >= 0) waits.push_back({static_cast<int>(self), POLLIN, 0});
  for (int fd : child_pidfds()) waits.push_back({fd, POLLIN, 0});
  const pid_t helper = fork();
  if (helper != 0) {
    for (const auto& w : waits) close(w.fd);
    if (helper < 0) {
      for (const auto& dir : dirs) remove_dir(dir);
    }
    return;
  }
  // The helper keeps nothing of this process open but the pidfds: a socket held here (a web process's
  // channel, the test's output pipe) would keep its other end waiting for this helper.
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
  }
  std::vector<unsigned> keep;
  for (const auto& w : waits) keep.push_back(static_cast<unsigned>(w.fd));
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (unsigned fd : keep) {
    if (fd > from) syscall(SYS_close_range, from, fd - 1, 0);
    from = fd + 1;
  }
  syscall(SYS_close_range, from, ~0u, 0);
  // A pidfd is readable once its process has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!waits.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(waits.data(), waits.size(), static_cast<int>(left.count())) < 0) continue;
    std::erase_if(waits, [](const pollfd& w) { return w.revents != 0; });
  }
  for (const auto& dir : dirs) remove_dir(dir);
  _exit(0);
}

struct TempHome::Saved {
  std::map<std::string, std::optional<std::string>> vars;
};

static const char* kVars[] = {"HOME",           "XDG_DATA_HOME",  "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                              "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

TempHome::TempHome() : saved_(new Saved) {
  for (const char* v : kVars) {
    const char* cur = getenv(v);
    saved_->vars[v] = cur ? std::optional<std::string>(cur) : std::nullopt;
  }
  auto mk = [](const std::filesystem::path& p) { std::filesystem::create_directories(p); };
  mk(data_home());
  mk(state_home());
  mk(config_home());
  mk(home() / ".cache");
  mk(runtime_dir());
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  setenv("XDG_STATE_HOME", state_home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
  setenv("XDG_CACHE_HOME", (home() / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
}

TempHome::~TempHome() {
  for (auto& [k, v] : saved_->vars) {
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }
  delete saved_;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace klavora::testing
