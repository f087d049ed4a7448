#include "program_runner.h"

#include <sstream>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace klavora::testing {

CommandOutput run_command(const std::string& command_line) {
  CommandOutput r;
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

std::vector<std::string> window_ids() {
  std::vector<std::string> ids;
  std::istringstream in(run_command("xwininfo -root -tree").out);
  std::string line;
  while (std::getline(in, line)) {
    auto p = line.find("0x");
    if (p == std::string::npos) continue;
    auto end = line.find(' ', p);
    ids.push_back(line.substr(p, end - p));
  }
  return ids;
}

std::string window_with_role(const std::string& role) {
  for (const auto& id : window_ids()) {
    auto prop = run_command("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").out;
    if (prop.find("\"" + role + "\"") != std::string::npos) return id;
  }
  return "";
}

std::string window_info(const std::string& id) { return run_command("xwininfo -id " + id).out; }
bool viewable(const std::string& id) { return window_info(id).find("IsViewable") != std::string::npos; }

std::string tray_name(pid_t pid) {
  auto names = run_command("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.ListNames")
                   .out;
  std::string want = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  return names.find(want) != std::string::npos ? want : "";
}

int click_tray_item(const std::string& tray, int item_id) {
  return run_command("gdbus call --session --dest " + tray +
                     " --object-path /MenuBar --method "
                     "com.canonical.dbusmenu.Event " +
                     std::to_string(item_id) + " clicked '<int32 0>' 0 >/dev/null")
      .status;
}

ProgramRunner::~ProgramRunner() { stop(); }

bool ProgramRunner::start(const std::vector<std::string>& args, const std::filesystem::path& output_file) {
  pid_ = fork();
  if (pid_ == 0) {
    int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    std::string exe = executable_;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid_ > 0;
}

int ProgramRunner::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

void ProgramRunner::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(5)) == -1 && pid_ > 0) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    pid_ = -1;
  }
}

}  // namespace klavora::testing
