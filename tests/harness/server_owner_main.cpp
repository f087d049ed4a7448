// klavora_server_owner: a test process in miniature for the harness's own tests. It starts what test
// programs start (an X server, a session bus, a sound server, and a helper program standing for the
// program itself or a window manager), from a thread that has ended before it goes on, checks they are
// all still up, names them on standard output, and ends the way its one argument says:
//   return  from main (destructors run)      exit   std::exit (no destructor of main's objects)
//   _exit   as the program and the page tests leave      abort, segv   a crash
//   kill    SIGKILL
// Exit status 3: something did not start or did not stay up.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "klavora/testing/child_process.h"
#include "klavora/testing/pulse_server.h"
#include "klavora/testing/session_bus.h"
#include "klavora/testing/xvfb.h"

using namespace klavora::testing;

namespace {

// Whether the X server answers a round trip.
bool display_answers(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool ok = !xcb_connection_has_error(c);
  if (ok) {
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    ok = r != nullptr;
    std::free(r);
  }
  xcb_disconnect(c);
  return ok;
}

// Whether the child `pid` still runs (it is not reaped here when it does).
bool running(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

int fail(const char* what) {
  std::printf("failed: %s\n", what);
  std::fflush(stdout);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: klavora_server_owner return|exit|_exit|abort|segv|kill");
  const std::string how = argv[1];
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // a bus of our own

  std::unique_ptr<XvfbServer> xvfb;
  std::unique_ptr<SessionBus> bus;
  std::unique_ptr<PulseServer> pulse;
  pid_t helper = -1;
  // Started by a thread that ends first: what it started stays up all the same.
  std::thread([&] {
    xvfb = std::make_unique<XvfbServer>();
    bus = std::make_unique<SessionBus>();
    pulse = std::make_unique<PulseServer>();
    helper = fork_bound_child([] { execlp("sleep", "sleep", "300", static_cast<char*>(nullptr)); });
  }).join();
  if (!xvfb->ok()) return fail("Xvfb");
  if (!bus->started_own()) return fail("dbus-daemon");
  if (!pulse->ok()) return fail("pulseaudio");
  if (!display_answers(xvfb->display())) return fail("the X server went with the thread that started it");
  if (!pulse->pactl("info")) return fail("the sound server went with the thread that started it");
  if (!running(helper)) return fail("the helper went with the thread that started it");
  std::printf("servers up\n");
  std::fflush(stdout);

  if (how == "exit") std::exit(0);
  if (how == "_exit") xvfb->leave_process(0);
  if (how == "abort") std::abort();
  if (how == "segv") {
    // The crash itself, as the kernel ends a crashing program: a sanitizer's own handler (which would
    // report it and exit with a status) is put aside.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (how == "kill") std::raise(SIGKILL);
  ::kill(helper, SIGTERM);  // destructors end the servers; the helper is this main's own
  ::waitpid(helper, nullptr, 0);
  return 0;
}
