/*
 * Gives a test process a display and a session bus, and lets it wait without stopping its own main
 * loop. The waiting rests on one polling loop over the default main context: timed pauses and
 * child commands both go through it, so a program started by a test can query this process's
 * windows or clipboard and get an answer. The display is set up once and shared by later callers.
 */
#include "desktop_env.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "klavora/testing/child_process.h"
#include "klavora/testing/session_bus.h"
#include "klavora/testing/xvfb.h"

namespace klavora::testing {
namespace {

// Keeps Xvfb up while GTK uses it. The server goes when the process ends; GDK makes no X call then.
struct GtkSession {
  XvfbServer xvfb;
  bool ok = false;
  GtkSession() {
    if (!xvfb.ok()) return;
    // The environment has to be in place before gtk_init_check, which opens the display from it.
    xvfb.export_display();
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);            // no accessibility bus
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no dconf service
    ok = gtk_init_check(nullptr, nullptr);
  }
};

}  // namespace

bool start_gtk() {
  // Built on the first call; later calls return that same outcome, even a failure.
  static GtkSession session;
  return session.ok;
}

bool start_session_bus() {
  if (!session_bus().ok()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The private daemon stops before the process ends; that must not end the process early.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  return true;
}

bool iterate_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Checked before the deadline, so a timeout of 0 still tests the condition once.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_usleep(2000);
  }
}

void iterate_for(int duration_ms) {
  iterate_until([] { return false; }, duration_ms);
}

CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms) {
  CommandResult result;
  int out_pipe[2], err_pipe[2];
  // Non-blocking reads let drain return on an empty pipe; dup2 clears close-on-exec on the child's
  // copies.
  if (pipe2(out_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return result;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork_bound_child([&] {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execvp(args[0], args.data());
  });
  const int spawned = pid > 0 ? 0 : -1;
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<size_t>(n));
  };
  if (spawned == 0) {
    int status = 0;
    bool ended = iterate_until(
        [&] {
          // Emptied on every pass, since a child facing a full pipe could not finish.
          drain(out_pipe[0], result.out);
          drain(err_pipe[0], result.err);
          return waitpid(pid, &status, WNOHANG) == pid;
        },
        timeout_ms);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else {
      // Picks up what the child wrote between the last drain and its exit.
      drain(out_pipe[0], result.out);
      drain(err_pipe[0], result.err);
      if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

}  // namespace klavora::testing
