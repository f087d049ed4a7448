/*
 * Turns the wait status of a child process into words and test verdicts, and brings a child to its
 * end. A status from terminate_and_reap, or from a plain waitpid, goes to ended_as_asked, which
 * accepts it or builds a failure message from describe_end and the tail of the program's output.
 */
#include "klavora/testing/program_end.h"

#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "klavora/testing/temp_dir.h"

namespace klavora::testing {

namespace {

// The last part of the program's output: a crash report is at its end.
std::string output_tail(const std::filesystem::path& output) {
  constexpr std::size_t kShown = 16000;
  if (output.empty()) return "(no output file)";
  std::string text = read_file(output);
  if (text.size() > kShown) text = "[...]\n" + text.substr(text.size() - kShown);
  return text;
}

}  // namespace

std::string describe_end(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  return "wait status " + std::to_string(wait_status);
}

// Signals that a program usually brings on itself by a fault count as a crash. SIGTERM and SIGKILL
// fall to the default, since they normally come from outside.
bool crashed(int wait_status) {
  if (!WIFSIGNALED(wait_status)) return false;
  switch (WTERMSIG(wait_status)) {
    case SIGSEGV:
    case SIGABRT:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS: return true;
    default: return false;
  }
}

::testing::AssertionResult ended_as_asked(int wait_status, int sent_signal, const std::string& name,
                                          const std::filesystem::path& output) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return ::testing::AssertionSuccess();
  // A sent_signal of 0 means that the test sent none, so death by any signal is then a failure.
  if (sent_signal != 0 && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sent_signal)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " ended with " << describe_end(wait_status)
                                       << (sent_signal ? std::string(" after the test sent it signal ") +
                                                             std::to_string(sent_signal)
                                                       : std::string())
                                       << "; its output:\n"
                                       << output_tail(output);
}

int terminate_and_reap(pid_t pid, std::chrono::milliseconds grace, bool* killed) {
  if (killed) *killed = false;
  // kill with 0 or a negative pid would signal whole process groups.
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be caught or ignored, so the waiting call below needs no deadline. A child that
  // exits by itself after the last look is still reported as killed.
  kill(pid, SIGKILL);
  if (killed) *killed = true;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

}  // namespace klavora::testing
