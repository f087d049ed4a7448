// klavora_test_reaper: runs one command (a test program, or a whole test run) and fails it when a
// process it started outlives it.
//
//   klavora_test_reaper [--grace-ms N] -- command [args...]
//
// The reaper makes itself the "child subreaper" of everything the command starts: a process whose
// parent ends (an Xvfb left by a test that called _exit, a daemon that forked into the background) is
// handed to the reaper instead of to init. So only processes started under the command are looked at,
// never other processes on the machine. When the command ends, its leftovers get `grace-ms` (default
// 10000) to end on their own (a WebKit web process ends by itself once its program is gone, which
// takes seconds on a loaded machine); those still running are named on standard error, terminated (SIGTERM,
// then SIGKILL), and the reaper exits with status 70 whatever the command's status was. Otherwise it
// exits with the command's status (128 + signal number when a signal ended it).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLeftoverStatus = 70;
pid_t g_command = -1;

void forward(int sig) {
  if (g_command > 0) ::kill(g_command, sig);
}

// Reaps every child that has ended, without waiting; notes the command's status when it is among them.
void reap_ended(int* command_status) {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    if (pid == g_command && command_status) *command_status = status;
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Child {
  pid_t pid;
  std::string name;
  std::string command_line;
};

// The children of this process; zombies (ended, not yet reaped) only when asked for.
std::vector<Child> children(bool with_zombies = false) {
  std::vector<Child> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    std::string stat = read_text("/proc/" + std::string(e->d_name) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // After the name: " S ppid ..."
    char state = stat[close + 2];
    long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid != self) continue;
    if (!with_zombies && (state == 'Z' || state == 'X')) continue;
    auto open = stat.find('(');
    std::string name = open == std::string::npos ? "?" : stat.substr(open + 1, close - open - 1);
    std::string cmdline = read_text("/proc/" + std::string(e->d_name) + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    while (!cmdline.empty() && cmdline.back() == ' ') cmdline.pop_back();
    out.push_back({static_cast<pid_t>(pid), name, cmdline});
  }
  ::closedir(proc);
  return out;
}

// Waits up to `ms` for every child to end; whether none is left.
bool wait_for_no_children(std::chrono::milliseconds ms) {
  auto deadline = std::chrono::steady_clock::now() + ms;
  for (;;) {
    reap_ended(nullptr);
    if (children(true).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long grace_ms = 10000;
  int first = 1;
  while (first < argc && std::strcmp(argv[first], "--") != 0) {
    if (std::strcmp(argv[first], "--grace-ms") == 0 && first + 1 < argc) {
      grace_ms = std::strtol(argv[first + 1], nullptr, 10);
      first += 2;
    } else {
      break;
    }
  }
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: klavora_test_reaper [--grace-ms N] -- command [args...]\n");
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "klavora_test_reaper: cannot become a subreaper: %s\n", std::strerror(errno));
    return 2;
  }

  g_command = ::fork();
  if (g_command < 0) {
    std::fprintf(stderr, "klavora_test_reaper: fork failed: %s\n", std::strerror(errno));
    return 2;
  }
  if (g_command == 0) {
    ::execvp(argv[first], argv + first);
    std::fprintf(stderr, "klavora_test_reaper: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  struct sigaction sa {};
  sa.sa_handler = forward;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);

  // Wait for the command itself, reaping whatever else ends meanwhile.
  int command_status = 0;
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pid == g_command) {
      command_status = status;
      break;
    }
  }
  g_command = -1;

  if (wait_for_no_children(std::chrono::milliseconds(grace_ms))) return exit_code_of(command_status);
  // Only processes that ended at the last moment, not yet reaped: nothing was left behind.
  if (children().empty() && wait_for_no_children(std::chrono::milliseconds(1000))) return exit_code_of(command_status);

  std::string what;
  for (int i = first; i < argc; ++i) what += (i > first ? " " : "") + std::string(argv[i]);
  for (int round = 0; round < 10; ++round) {
    auto left = children();
    if (left.empty()) break;
    for (const auto& c : left) {
      std::fprintf(stderr, "klavora_test_reaper: left behind by %s: pid %d (%s) %s\n", what.c_str(), c.pid,
                   c.name.c_str(), c.command_line.c_str());
      ::kill(c.pid, SIGTERM);
    }
    if (wait_for_no_children(std::chrono::milliseconds(2000))) continue;
    for (const auto& c : children()) ::kill(c.pid, SIGKILL);
    wait_for_no_children(std::chrono::milliseconds(2000));
  }
  std::fflush(stderr);
  return kLeftoverStatus;
}
