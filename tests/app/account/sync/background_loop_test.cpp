// The pace of the background loops (waits from the clock's jitter, in whole seconds) and the loops
// themselves: they run their rounds again and again, and end when told to.
#include "core/background_loop.h"

#include <atomic>
#include <functional>
#include <thread>

#include "account/heartbeat.h"
#include "account/remote_captures.h"
#include "account/views_poll.h"
#include "sync_fixture.h"

namespace klavora::synctest {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// The condition is tested before the deadline, so work that is already done passes at once. The
// steady clock keeps the 30 seconds independent of changes to the system time.
bool soon(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The conversion compiles only where system_clock counts in nanoseconds; a coarser clock would
// need an explicit cast and would lose the digits tested here.
system_clock::time_point at_ns(std::int64_t ns) { return system_clock::time_point(std::chrono::nanoseconds(ns)); }

TEST(Jitter, ComesFromTheSubSecondNanoseconds) {
  // Only the last three digits of the nanoseconds count, divided by 1000: 789 gives 0.789. A time
  // before 1970 would leave a negative remainder, so it gives 0 instead.
  EXPECT_DOUBLE_EQ(app::clock_jitter(at_ns(1'772'874'302'123'456'789)), 0.789);
  EXPECT_DOUBLE_EQ(app::clock_jitter(at_ns(1'772'874'302'000'000'000)), 0.0);
  EXPECT_DOUBLE_EQ(app::clock_jitter(at_ns(999)), 0.999);
  EXPECT_DOUBLE_EQ(app::clock_jitter(at_ns(-1'000'000'123)), 0.0) << "before 1970";
}

TEST(Pacing, WaitsAreWholeSecondsWithinTheirRanges) {
  struct Case {
    const char* name;
    std::chrono::milliseconds base, spread;
    double jitter;
    std::chrono::seconds expected;
  };
  // The real constants are used, so changing a pace fails here. The wait is base plus spread times
  // jitter, cut down to the step: 300 s + 60 s × 0.123 is 307.38 s, which gives 307 s.
  const app::Pacing beat = app::kHeartbeatPacing;
  const app::Pacing views = app::kViewsPollPacing;
  const std::vector<Case> cases = {
      {"first beat, low", beat.first_base, beat.first_spread, 0.0, 20s},
      {"first beat, high", beat.first_base, beat.first_spread, 0.999, 59s},
      {"next beat, low", beat.every_base, beat.every_spread, 0.0, 3000s},
      {"next beat, mid", beat.every_base, beat.every_spread, 0.5, 3600s},
      {"next beat, high", beat.every_base, beat.every_spread, 0.999, 4198s},
      {"first poll, low", views.first_base, views.first_spread, 0.0, 30s},
      {"first poll, high", views.first_base, views.first_spread, 0.999, 44s},
      {"next poll, low", views.every_base, views.every_spread, 0.0, 300s},
      {"next poll, high", views.every_base, views.every_spread, 0.999, 359s},
      {"rounded down", views.every_base, views.every_spread, 0.123, 307s},
  };
  for (const auto& c : cases) EXPECT_EQ(app::paced_wait(c.base, c.spread, c.jitter, 1s), c.expected) << c.name;
  // With a step of 1 ms, 5 + 10 × 0.55 = 10.5 is cut down to 10 ms.
  EXPECT_EQ(app::paced_wait(5ms, 10ms, 0.55, 1ms), 10ms);
}

TEST(BackgroundLoop, RunsRoundsUntilStopped) {
  app::BackgroundLoops loops;
  std::atomic<int> rounds{0};
  app::Pacing quick{1ms, 0ms, 5ms, 5ms, 1ms};
  std::atomic<int> clock_reads{0};
  loops.spawn(
      quick, [&] { ++rounds; },
      [&] {
        ++clock_reads;
        return system_clock::now();
      });
  // The first wait of this loop is at least 20 seconds, so a round here would mean that the wait
  // was skipped.
  loops.spawn(app::kHeartbeatPacing, [&] { ADD_FAILURE() << "an hourly loop ran in a test"; });
  EXPECT_EQ(loops.running(), 2u);
  EXPECT_TRUE(soon([&] { return rounds.load() >= 3; }));
  loops.stop();  // wakes the waiting hourly loop too
  EXPECT_EQ(loops.running(), 0u);
  // Read after stop, when no loop is running any more. The quick loop waits just milliseconds, so
  // 50 ms would be enough for a surviving one to raise the count.
  int after = rounds.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rounds.load(), after);
  EXPECT_GE(clock_reads.load(), after) << "the jitter is taken afresh before every wait";

  // Loops started after a stop run normally.
  std::atomic<int> later{0};
  loops.spawn(quick, [&] { ++later; });
  EXPECT_TRUE(soon([&] { return later.load() >= 1; }));
  loops.stop();
}

using LoopsTest = SyncApp;

TEST_F(LoopsTest, HeartbeatAndViewsPollRunOnTheirOwnThreads) {
  credentials(Credentials::account);
  service.on("GET", "/v1/me",
             testing::Reply::json(R"({"plan":"Team","bytes":1,"capBytes":2,"grabs":3,"activeLinks":4})"));
  service.on("GET", "/v1/quibs", testing::Reply::json(R"({"quibs":[]})"));
  service.on("POST", "/v1/me/activity", activity_reply({}));
  service.on("GET", "/v1/grabs", testing::Reply::json(R"({"grabs":[]})"));
  app::Pacing quick{1ms, 0ms, 20ms, 0ms, 1ms};
  app::spawn_heartbeat(app, quick, fast);
  app::spawn_watched_poll(app, quick, fast);
  // More than one request for each loop is needed to show that it repeats its round and does not
  // merely start.
  EXPECT_TRUE(service.wait_for(2, "GET", "/v1/me"));
  EXPECT_TRUE(service.wait_for(5, "POST", "/v1/me/activity"));
  state().background_loops.stop();
  // Refreshes of the remote list are counted apart from the loops, so stopping the loops is
  // followed by a wait for those still under way.
  EXPECT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }));
  EXPECT_EQ(state().account_plan.get(), "Team");
  EXPECT_TRUE(std::filesystem::exists(watched_file()));
}

}  // namespace
}  // namespace klavora::synctest
