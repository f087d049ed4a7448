// One screenshot end to end with the real X11 capture backend on a private Xvfb: the command writes a
// PNG of exactly the picked region's size into the screenshots folder and into captures.json.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/app.h"
#include "core/dispatch.h"
#include "core/state.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/capture/backend.h"
#include "klavora/config/app_context.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/temp_dir.h"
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
  testing::TempHome home;

  auto backend = capture::backend();
  ASSERT_TRUE(backend) << backend.error().text();
  ASSERT_EQ((*backend)->permission_status(), capture::PermissionStatus::granted);

  // Never freed: the thumbnail thread holds the App.
  auto* shell = new shell::FakeShell();
  auto* app = new app::App(*shell, *config::build_app_context());
  const fs::path data = home.home() / "data";
  fs::create_directories(data);
  auto s = std::make_unique<app::AppState>();
  s->backend = std::move(*backend);
  s->data_dir = data;
  s->captures_path = data / "captures.json";
  s->settings_path = data / "settings.json";
  s->thumbs_dir = data / "thumbs";
  s->default_movies_dir = home.home() / "Videos" / "Klavora";
  s->default_pictures_dir = home.home() / "Pictures" / "Klavora";
  app::Settings settings;
  settings.sounds = false;
  settings.service_url = "http://127.0.0.1:9";
  s->settings.set(settings);
  app->register_state(std::move(s));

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
  EXPECT_EQ(path.parent_path(), home.home() / "Pictures" / "Klavora");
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
