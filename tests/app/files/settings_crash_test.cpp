// A process killed while it saves settings.json leaves the old or the new file, never a partial one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/settings.h"
#include "klavora/testing/temp_dir.h"

namespace {

using klavora::app::Settings;

TEST(SettingsCrash, KilledWriterLeavesOldOrNewFile) {
  klavora::testing::TempDir dir;
  auto path = dir / "settings.json";

  // Two records of clearly different sizes, so a torn write could not pass for either.
  Settings a;
  a.fps = 60;
  Settings b;
  b.client_token = std::string(256 * 1024, 'k');
  b.quality = "native";
  auto bytes_a = klavora::app::encode_settings_file(a);
  auto bytes_b = klavora::app::encode_settings_file(b);
  ASSERT_TRUE(bytes_a && bytes_b);

  klavora::app::save_settings(path, a);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) klavora::app::save_settings(path, (i % 2) ? a : b);
    }
    // Let the child get going (it has replaced the file at least once), then kill it at a point that
    // moves a little every round.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (klavora::testing::read_file(path) != *bytes_b && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto now = klavora::testing::read_file(path);
    EXPECT_TRUE(now == *bytes_a || now == *bytes_b) << "partial file of " << now.size() << " bytes";
    auto loaded = klavora::app::load_settings(path);
    EXPECT_TRUE(loaded == a || loaded == b);
  }
}

}  // namespace
