#pragma once
// Starts the real klavora executable for a test, with the test's display and HOME, and small helpers
// to look at it from outside (X properties, D-Bus, its log).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace klavora::testing {

struct CommandOutput {
  int status = -1;
  std::string out;
};

// Runs a command line through /bin/sh (test fixture only), capturing standard output.
CommandOutput run_command(const std::string& command_line);

// Polls `condition` until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The program's windows as X sees them: every window id under the root, the one whose WM_WINDOW_ROLE is
// `role` (the window's label; "" when none), xwininfo's text for a window, and whether it is mapped.
std::vector<std::string> window_ids();
std::string window_with_role(const std::string& role);
std::string window_info(const std::string& id);
bool viewable(const std::string& id);

class ProgramRunner {
 public:
  ProgramRunner() = default;
  ~ProgramRunner();
  // Starts the program with extra arguments; its output goes to `output_file`.
  bool start(const std::vector<std::string>& args, const std::filesystem::path& output_file);
  // Waits for the process to end; its exit status, or -1 on a time-out.
  int wait(std::chrono::milliseconds deadline);
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace klavora::testing
