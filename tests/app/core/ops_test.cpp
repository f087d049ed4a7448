/*
 * Checks the small helpers of the core: the clock, the sleep, copying text and quitting, the last
 * two against a FakeShell that records them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/app.h"
#include "core/ops.h"
#include "klavora/shell/fake_shell.h"

TEST(Ops, NowIsMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  // Two readings of the system clock enclose the call, so no tolerance is needed.
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  auto now = klavora::app::now_ms();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(static_cast<long long>(now), before);
  EXPECT_LE(static_cast<long long>(now), after);
}

TEST(Ops, AsyncSleepCompletes) {
  auto zero = klavora::app::async_sleep(0, 0);
  EXPECT_EQ(zero.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto start = std::chrono::steady_clock::now();
  // The second argument is in nanoseconds: 50'000'000 is 50 ms. Only the lower bound is checked,
  // as a busy machine may wake late.
  klavora::app::async_sleep(0, 50'000'000).get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Ops, QuitEndsTheLoopWithStatusZeroAndClipboardFailuresAreSwallowed) {
  klavora::shell::FakeShell shell;
  klavora::app::App app(shell, *klavora::config::build_app_context());
  klavora::app::copy_text(app, "link");
  EXPECT_EQ(shell.clipboard_text, std::vector<std::string>{"link"});
  shell.refuse_clipboard = true;
  klavora::app::copy_text(app, "lost");  // logged, not reported
  klavora::app::quit_app(app);
  EXPECT_EQ(shell.exit_status, 0);
}
