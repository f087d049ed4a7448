#include "klavora/testing/xvfb.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "klavora/testing/child_process.h"

namespace klavora::testing {

XvfbServer::XvfbServer(const std::string& screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // SIGTERM once the test process has gone, however it went: the server removes its lock file and socket.
  pid_ = fork_bound_child(
      [&] {
        dup2(fds[1], 3);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
          dup2(devnull, 1);
          dup2(devnull, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
               "+extension", "Composite", "+extension", "RANDR", static_cast<char*>(nullptr));
      },
      SIGTERM);
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  std::string num;
  pollfd p{fds[0], POLLIN, 0};
  for (int waited = 0; waited < 20000;) {
    int r = poll(&p, 1, 200);
    waited += 200;
    if (r > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      num.push_back(c);
    }
  }
  close(fds[0]);
  if (!num.empty()) display_ = ":" + num;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
}

void XvfbServer::leave_process(int status) {
  std::fflush(nullptr);
  // The server's death signal ends it once the whole process has gone.
  _exit(status);
}

void XvfbServer::export_display() const { setenv("DISPLAY", display_.c_str(), 1); }

}  // namespace klavora::testing
