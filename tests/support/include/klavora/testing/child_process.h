#pragma once
// Processes a test starts (its X server, session bus and sound server, the program, a window manager or
// compositor, a helper) go when the test process goes, however it ends: returning, exit, _exit, a crash
// or a signal, SIGKILL included. Destructors cover only the first two, so the kernel is asked instead:
// each child is given a death signal (prctl PR_SET_PDEATHSIG) before its program runs. The kernel sends
// it when the thread that forked the child ends, not the process, so every child is forked by one
// thread kept for that purpose, which lives as long as the process does. The test reaper stays the net
// under this.
#include <sys/types.h>

#include <csignal>
#include <functional>

namespace klavora::testing {

// Forks a child that ends with this process and runs `in_child` in it. `in_child` sets up descriptors
// and execs; it runs in a copy of this process of which only the forking thread goes on, so it calls
// only async-signal-safe functions (dup2, open, close, the exec family); should it return, the child
// leaves with status 127. The child starts with no signal blocked and no signal ignored, whatever the
// calling thread had: a server whose SIGTERM came blocked would never end on it.
//
// `death_signal` is what the child gets once this process has ended: SIGTERM for a server that tidies
// up after itself on it (Xvfb removes its lock file and socket), SIGKILL otherwise.
// Returns the child's process id (a child of this process, to be reaped with waitpid), or -1.
pid_t fork_bound_child(const std::function<void()>& in_child, int death_signal = SIGKILL);

}  // namespace klavora::testing
