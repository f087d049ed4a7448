/*
 * Runs a private PulseAudio server for tests, with a null sink, a sine-wave microphone and a
 * second tone playing into the sink. The constructor writes the start script, starts the server
 * with its own folders and environment, and waits until it answers pactl; ready_ is set on that
 * path alone. Callers reach the server through export_env or pactl, which both use address_, and
 * stop or the destructor ends it.
 */
#include "klavora/testing/pulse_server.h"

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "klavora/testing/child_process.h"

extern char** environ;

namespace klavora::testing {
namespace {

using namespace std::chrono_literals;

// This process's environment with `extra` set and `drop` removed, for execvpe.
std::vector<std::string> environment_with(const std::vector<std::string>& extra, const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    // Variables are compared by the whole name before the equals sign, so dropping PULSE_SERVER
    // would leave a PULSE_SERVER_X in place. Names in extra are skipped here too, or the result
    // would hold them twice.
    std::string key = kv.substr(0, kv.find('='));
    bool skip = false;
    for (const auto& d : drop) skip |= key == d;
    for (const auto& x : extra) skip |= key == x.substr(0, x.find('='));
    if (!skip) out.push_back(kv);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers reach into the strings of v, so v must outlive the result and stay unchanged while
// it is in use. exec needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Runs a program without a shell; returns its exit status (or -1).
int run(std::vector<std::string> argv) {
  auto args = pointers(argv);
  pid_t pid = fork_bound_child([&] {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(args[0], args.data());
  });
  if (pid < 0) return -1;
  int status = 0;
  // A signal handled by this process can interrupt the wait; the child is then still to be reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that died by a signal gives -1, as a failed fork does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

PulseServer::PulseServer() {
  namespace fs = std::filesystem;
  const fs::path d = dir_.path();
  for (const char* sub : {"runtime", "state", "config", "xdg"}) fs::create_directories(d / sub);
  // The XDG rules want a runtime folder that only its owner can enter.
  chmod((d / "xdg").c_str(), 0700);
  const std::string socket = (d / "native").string();
  address_ = "unix:" + socket;
  {
    // The block closes the script before the server is started, so its text is in the file by
    // then. The order inside matters: the sink must exist before the tone that plays into it, and
    // both devices before they are made the defaults.
    std::ofstream script(d / "default.pa");
    script << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=" << kSink << "\n"
           << "load-module module-sine-source source_name=" << kMicrophone
           << " rate=48000 frequency=" << static_cast<int>(kMicrophoneHz) << "\n"
           << "load-module module-sine sink=" << kSink << " frequency=" << static_cast<int>(kSystemAudioHz) << "\n"
           << "update-source-proplist " << kMicrophone << " device.description=\"" << kMicrophoneName << "\"\n"
           << "set-default-sink " << kSink << "\n"
           << "set-default-source " << kMicrophone << "\n";
  }
  const std::string script = (d / "default.pa").string();
  const std::string log = (d / "pulse.log").string();
  std::vector<std::string> env = environment_with(
      {
          "HOME=" + d.string(),
          "XDG_RUNTIME_DIR=" + (d / "xdg").string(),
          "XDG_CONFIG_HOME=" + (d / "config").string(),
          "PULSE_RUNTIME_PATH=" + (d / "runtime").string(),
          "PULSE_STATE_PATH=" + (d / "state").string(),
      },
      {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"});  // the server needs no bus; keep it off the test's
  auto envp = pointers(env);
  std::vector<std::string> argv = {"pulseaudio",
                                   "-n",
                                   "-F",
                                   script,
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--log-target=stderr",
                                   "--log-level=warning"};
  auto args = pointers(argv);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork_bound_child(
      [&] {
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
          dup2(out, 1);
          dup2(out, 2);
        }
        execvpe(args[0], args.data(), envp.data());
      },
      SIGTERM);
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (pid_ < 0) return;
  // If the 30 seconds run out, pid_ is kept and ready_ is not set, so stop still ends the server.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The server ended during its start and has just been reaped. Its pid may now go to another
      // process, so stop must not signal it.
      pid_ = -1;
      return;
    }
    // The socket file alone does not show that the server answers, so a pactl call has to succeed
    // as well.
    if (fs::exists(socket) && pactl("info")) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::export_env() const { setenv("PULSE_SERVER", address_.c_str(), 1); }

void PulseServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status;
  // A result of 0 means that the server still runs; its pid or an error ends the loop. After 10
  // seconds SIGKILL follows, and the wait after it reaps the process.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // With pid_ at -1 a second call does nothing, so the destructor may follow an explicit stop.
  pid_ = -1;
  ready_ = false;
}

bool PulseServer::pactl(const std::string& args) const {
  std::vector<std::string> argv = {"pactl", "--server", address_};
  // Words are split at white space and quotes have no special meaning, so no single argument can
  // hold a space.
  for (auto& w : split_words(args)) argv.push_back(w);
  return run(std::move(argv)) == 0;
}

std::string PulseServer::log() const {
  std::ifstream in(dir_.path() / "pulse.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace klavora::testing
