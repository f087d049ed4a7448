#pragma once
// How a program a test started ended. A test that runs a program checks its end: exit status 0, or the
// signal the test itself sent; anything else (a crash, an abort, a sanitizer's exit) fails the test with
// the program's output.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace klavora::testing {

// A wait status in words: "exit status 1", "signal 11 (Segmentation fault)".
std::string describe_end(int wait_status);

// Whether the program `name` ended as asked: exit status 0, or killed by `sent_signal` (0: the test sent
// none). Otherwise the failure says how it ended and shows the end of its output (`output`, which holds
// its standard output and error).
::testing::AssertionResult ended_as_asked(int wait_status, int sent_signal, const std::string& name,
                                          const std::filesystem::path& output);

// Whether a wait status is a crash: a signal the program did not get from the test (SIGSEGV, SIGABRT,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS).
bool crashed(int wait_status);

// Ends a child the test started with SIGTERM and reaps it; SIGKILL after `grace` (and `*killed` set).
// Its wait status, or -1 when it is not the caller's child.
int terminate_and_reap(pid_t pid, std::chrono::milliseconds grace, bool* killed = nullptr);

}  // namespace klavora::testing
