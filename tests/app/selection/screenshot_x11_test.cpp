// One screenshot end to end with the real X11 capture backend on a private Xvfb: the command writes a
// PNG of exactly the picked region's size into the screenshots folder and into captures.json.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "core/state.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/capture/backend.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/xvfb.h"

namespace fs = std::filesystem;

namespace klavora {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Width and height from a PNG file's IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (in.gcount() != 24 || header[1] != 'P' || header[12] != 'I') return {0, 0};
  auto be = [&](int at) {
    return (std::uint32_t(header[at]) << 24) | (std::uint32_t(header[at + 1]) << 16) |
           (std::uint32_t(header[at + 2]) << 8) | std::uint32_t(header[at + 3]);
  };
  return {be(16), be(20)};
}

TEST(SelectionX11, AnAreaScreenshotLandsInThePicturesFolderAndTheLibrary) {
  testing::XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  unsetenv("GDK_SCALE");
  unsetenv("XDG_SESSION_TYPE");

  auto backend = capture::backend();
  ASSERT_TRUE(backend) << backend.error().text();
  ASSERT_EQ((*backend)->permission_status(), capture::PermissionStatus::granted);

  // Never freed: the thumbnail thread holds the App.
  testing::AppHarness::Options options;
  options.backend = [&backend] { return std::move(*backend); };
  auto* harness = new testing::AppHarness(std::move(options));
  auto* app = &harness->app();
  const fs::path data = harness->dir() / "data";
  app->state().settings.with([](app::Settings& st) { st.sounds = false; });

  std::promise<Result<Json>> done;
  auto answer_future = done.get_future();
  app::dispatch_command(*app,
                        {"select", "app://localhost", "finish_selection",
                         Json{{"region", Json::array({10, 20, 300, 200})}, {"label", nullptr}}},
                        [&done](Result<Json> r) { done.set_value(std::move(r)); });
  ASSERT_EQ(answer_future.wait_for(60s), std::future_status::ready);
  auto answer = answer_future.get();
  ASSERT_TRUE(answer) << answer.error();

  const fs::path path = (*answer)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), harness->dir() / "Pictures" / "Klavora");
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(png_size(path), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
  EXPECT_EQ((*answer)["width"], 300);
  EXPECT_EQ((*answer)["height"], 200);

  auto text = files::read_all(data / "captures.json");
  ASSERT_TRUE(text);
  auto stored = json::parse_strict(*text);
  ASSERT_TRUE(stored && stored->is_array() && stored->size() == 1u) << *text;
  EXPECT_EQ((*stored)[0]["path"], path.string());
  EXPECT_EQ((*stored)[0]["kind"], "image");

  // The thumbnail thread finishes with a JPEG beside the library (it outlives nothing else here).
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const fs::path thumb = data / "thumbs" / ((*answer)["id"].get<std::string>() + ".jpg");
  while (!fs::exists(thumb) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(thumb));
}

}  // namespace
}  // namespace klavora
