/*
 * Gives the tests a D-Bus session bus: the one already named in the environment, or else a
 * dbus-daemon started here. The daemon prints its address into a pipe, and the constructor reads
 * it and exports it for the code under test. An empty address_ tells that no bus could be had.
 */
#include "klavora/testing/session_bus.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "klavora/testing/child_process.h"

namespace klavora::testing {

SessionBus::SessionBus() {
  if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given) {
    address_ = given;
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork_bound_child(
      [&] {
        dup2(fds[1], 3);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
          dup2(devnull, 0);
          dup2(devnull, 1);
          dup2(devnull, 2);
        }
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
               static_cast<char*>(nullptr));
      },
      SIGTERM);
  // With the parent's copy of the write end closed, a daemon that dies early gives end of file
  // here.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  for (int waited_ms = 0; waited_ms < 20000;) {
    int r = poll(&p, 1, 200);
    waited_ms += 200;
    if (r <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
    line.push_back(c);
  }
  close(fds[0]);
  if (line.empty()) return;
  address_ = line;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

// pid_ is set just for a daemon started here, so a bus that was given from outside is left running
// and its variable stays set.
SessionBus::~SessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// The bus is made on the first call and shared by the whole process until it exits.
const SessionBus& session_bus() {
  static SessionBus bus;
  return bus;
}

}  // namespace klavora::testing
