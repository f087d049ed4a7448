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

// X windows as the window system lists them (xwininfo, xprop).
std::vector<std::string> window_ids();
// The X window whose role is `role`, or "".
std::string window_with_role(const std::string& role);
std::string window_info(const std::string& id);
bool viewable(const std::string& id);

// The StatusNotifierItem bus name of the program with this process id, or "".
std::string tray_name(pid_t pid);
// Chooses the tray menu's item with this dbusmenu id (1 is the first item); the command's status.
int click_tray_item(const std::string& tray, int item_id);

class ProgramRunner {
 public:
  // Runs klavora, or another program found on PATH.
  explicit ProgramRunner(std::string executable = KLAVORA_EXECUTABLE) : executable_(std::move(executable)) {}
  ~ProgramRunner();
  // Starts the program with extra arguments; its output goes to `output_file`.
  bool start(const std::vector<std::string>& args, const std::filesystem::path& output_file);
  // Waits for the process to end; its exit status, or -1 on a time-out.
  int wait(std::chrono::milliseconds deadline);
  pid_t pid() const { return pid_; }
  void stop();

 private:
  std::string executable_;
  pid_t pid_ = -1;
};

}  // namespace klavora::testing
