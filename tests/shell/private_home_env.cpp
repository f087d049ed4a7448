// The whole test process runs in a temporary HOME. GLib reads the XDG folders once per process and GTK
// writes into them (the folder chooser keeps its settings and recent files there), so they are pinned to
// this HOME before any test runs; tests that set up a TempHome of their own still change the environment
// that the code under test reads.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

#include "klavora/testing/temp_dir.h"

namespace {

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<klavora::testing::TempHome>();
    g_get_home_dir();
    g_get_user_config_dir();
    g_get_user_data_dir();
    g_get_user_cache_dir();
    g_get_user_state_dir();
    g_get_user_runtime_dir();
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<klavora::testing::TempHome> home_;
};

[[maybe_unused]] ::testing::Environment* const g_private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
