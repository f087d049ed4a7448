// Screenshots through the dispatcher with the scripted backend: a picked area or window and the whole
// screen become PNG files in the screenshots folder and items of the library, with sound, notice,
// clipboard and analytics; failures leave no item and no empty file behind.
#include <unistd.h>

#include <regex>

#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "recording_fixture.h"
#include "selection/screenshots.h"

namespace fs = std::filesystem;

namespace klavora::rectest {
namespace {

using capture::testing::ScriptedBackend;

class Screenshots : public RecordingApp {
 protected:
  Screenshots() {
    shell().work_area_rect = {0, 25, 1440, 875};
    change_settings([](app::Settings& s) { s.sounds = false; });
  }
  fs::path pictures() const { return dir() / "Pictures" / "Klavora"; }
  std::size_t pictures_count() const {
    std::error_code ec;
    if (!fs::exists(pictures(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(pictures()), fs::directory_iterator()));
  }
  Json library_file() {
    auto text = files::read_all(state().captures_path);
    if (!text) return Json(nullptr);
    auto parsed = json::parse_strict(*text);
    return parsed ? *parsed : Json(nullptr);
  }
};

TEST_F(Screenshots, APickedWindowBecomesALibraryImage) {
  state().record_brand_id.set("brand-3");
  ASSERT_EQ(call("begin_window_screenshot"), Json(nullptr));
  (void)events();
  auto answer = call("finish_selection",
                     Json{{"region", {{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}}}, {"label", "Editor"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(has_window("select"));

  // The rectangle in display points, native pixels, no pointer, written under a hidden name in the
  // screenshots folder and then named "Screenshot <time>.png".
  auto shots = backend().screenshots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].target, capture::CaptureTarget(capture::RegionTarget{1, {100, 125, 400, 300}}));
  EXPECT_EQ(shots[0].options.scale, capture::ScaleMode::native());
  EXPECT_FALSE(shots[0].options.show_cursor);
  EXPECT_EQ(shots[0].path.parent_path(), pictures());
  EXPECT_EQ(shots[0].path.filename().string().rfind('.', 0), 0u) << shots[0].path;
  EXPECT_FALSE(fs::exists(shots[0].path)) << "the hidden file stayed";
  const fs::path path = answer->value("path", "");
  EXPECT_EQ(path.parent_path(), pictures());
  const std::string name = path.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png)"))) << name;

  // The answer is the item, as the library file holds it.
  const Json& item = *answer;
  EXPECT_TRUE(std::regex_match(item["id"].get<std::string>(), std::regex("i[0-9a-f]+")));
  EXPECT_EQ(item["kind"], "image");
  EXPECT_EQ(item["file_name"], name);
  EXPECT_EQ(item["width"], 800);  // scale 2 of the scripted display
  EXPECT_EQ(item["height"], 600);
  EXPECT_EQ(item["bytes"], fs::file_size(path));
  EXPECT_EQ(item["brand_id"], "brand-3");
  EXPECT_EQ(item["duration_secs"], nullptr);
  EXPECT_EQ(std::stoull(item["id"].get<std::string>().substr(1), nullptr, 16),
            item["created_at_ms"].get<std::uint64_t>());
  Json stored = library_file();
  ASSERT_TRUE(stored.is_array() && !stored.empty()) << stored;
  EXPECT_EQ(stored[0]["id"], item["id"]);

  // Announced with the path on the clipboard, and counted as a window shot.
  EXPECT_TRUE(eventually([&] { return !clipboard().empty(); }));
  EXPECT_EQ(clipboard().back(), path.string());
  auto huds = hud_events();
  ASSERT_FALSE(huds.empty());
  EXPECT_EQ(huds.back()["title"], "Screenshot saved");
  EXPECT_EQ(huds.back()["body"], name + " \u00B7 path copied");
  auto taken = named(events(), "app_screenshot_taken");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(same_value(taken[0].properties, Json{{"mode", "window"}}));
  EXPECT_EQ(logs.find("screenshot saved").size(), 1u);
}

TEST_F(Screenshots, ModesPointsAndTheWholeScreen) {
  change_settings([](app::Settings& s) { s.screenshot_points = true; });
  (void)events();
  ASSERT_TRUE(call("finish_selection", Json{{"region", Json::array({0, 0, 200, 100})}, {"label", " \t"}}));
  auto full = call("take_screenshot_full");
  ASSERT_TRUE(full) << full.error();

  auto shots = backend().screenshots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].options.scale, capture::ScaleMode::points());
  EXPECT_EQ(shots[1].target, capture::CaptureTarget(capture::DisplayTarget{1}));
  EXPECT_EQ((*full)["width"], 1440);  // points, not the display's 2880 pixels
  const Json stored = library_file();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0]["path"], stored[1]["path"]) << "two shots of one second share a file";
  auto taken = named(events(), "app_screenshot_taken");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(same_value(taken[0].properties, Json{{"mode", "area"}}));
  EXPECT_TRUE(same_value(taken[1].properties, Json{{"mode", "screen"}}));
  EXPECT_EQ(library_file().size(), 2u);
}

TEST_F(Screenshots, FailuresAddNothingAndLeaveNoEmptyFile) {
  (void)events();
  backend().set_permission(capture::PermissionStatus::denied);
  for (const char* command : {"take_screenshot_full", "finish_selection"}) {
    auto answer = call(command, std::string(command) == "finish_selection"
                                    ? Json{{"region", Json::array({0, 0, 10, 10})}, {"label", nullptr}}
                                    : Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), capture::permission_needed_text());
  }
  EXPECT_EQ(backend().permission_requests(), 2);
  backend().set_permission(capture::PermissionStatus::granted);

  backend().fail_next(ScriptedBackend::Operation::screenshot, capture::CaptureError::capture("display went away"));
  auto failed = call("take_screenshot_full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "capture failed: display went away");

  backend().set_displays({});
  auto no_display = call("take_screenshot_full");
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error(), "no main display");

  EXPECT_EQ(pictures_count(), 0u);
  EXPECT_TRUE(state().items.get().empty());
  EXPECT_TRUE(named(events(), "app_screenshot_taken").empty());
  EXPECT_TRUE(clipboard().empty());
}

// A program killed while a screenshot is written (kill -9, a crash, the power) leaves no empty
// "Screenshot …" file: the picture is written under a hidden name and takes its name only when whole,
// and never over a file that took the name meanwhile.
TEST_F(Screenshots, AShotCutOffWhileWritingLeavesNoEmptyFileUnderACapturesName) {
  std::vector<std::string> visible_while_writing;
  fs::path taken;
  backend().on_screenshot_write([&](const fs::path& path) {
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      if (entry.path().filename().string().rfind('.', 0) != 0)
        visible_while_writing.push_back(entry.path().filename().string());
    // Meanwhile another shot of the same second takes the name the picture was meant to get.
    std::smatch m;
    const std::string hidden = path.filename().string();
    if (std::regex_match(hidden, m, std::regex(R"(\.(Screenshot .*\.png)\.i[0-9a-f]+\.tmp)"))) {
      taken = path.parent_path() / m[1].str();
      (void)files::write_atomic(taken, "the other shot");
    }
  });
  auto answer = call("take_screenshot_full");
  ASSERT_TRUE(answer) << answer.error();
  backend().on_screenshot_write(nullptr);

  EXPECT_TRUE(visible_while_writing.empty())
      << "a kill at this moment leaves " << visible_while_writing.front() << " behind";
  ASSERT_FALSE(taken.empty()) << "the picture was not written beside its name under a hidden one";
  EXPECT_EQ(files::read_all(taken).value_or(""), "the other shot");
  const fs::path path = answer->value("path", "");
  EXPECT_EQ(path, taken.parent_path() / (taken.stem().string() + " (2).png"));
  EXPECT_GT(fs::file_size(path), 0u);
  // In the folder: the other file and the new picture, nothing hidden left.
  EXPECT_EQ(pictures_count(), 2u);
}

// A screenshots folder that cannot be made (a file in its way; a read-only folder when the tests do not run
// as root, who may write anyway): the overlay is gone, so a notice tells why, its reason first so that the
// one-line card keeps it, and the log has it.
TEST_F(Screenshots, AnUnusableFolderShowsANoticeThatBeginsWithTheReason) {
  struct Case {
    const char* name;
    const char* reason;
    bool needs_permissions;  // only when the folder's mode is obeyed
  };
  const Case cases[] = {{"file in the way", "Not a directory", false}, {"read-only folder", "Permission denied", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && ::geteuid() == 0) continue;
    std::error_code ec;
    fs::remove_all(dir() / "Pictures", ec);
    if (c.needs_permissions) {
      fs::create_directories(dir() / "Pictures");
      fs::permissions(dir() / "Pictures", fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      ASSERT_TRUE(files::write_atomic(dir() / "Pictures", "not a folder"));
    }
    LogCapture log;
    (void)events();
    const auto huds_before = hud_events().size();
    auto answer = call("finish_selection",
                       Json{{"region", {{"x", 10}, {"y", 10}, {"width", 40}, {"height", 30}}}, {"label", nullptr}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind(c.reason, 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find((dir() / "Pictures" / "Klavora").string()), std::string::npos) << answer.error();
    auto huds = hud_events();
    ASSERT_EQ(huds.size(), huds_before + 1);
    EXPECT_EQ(huds.back()["body"].get<std::string>().rfind(c.reason, 0), 0u) << huds.back().dump();
    auto logged = log.find(log::Level::warn, "screenshot failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("error").value_or("").rfind(c.reason, 0), 0u);
    EXPECT_TRUE(backend().screenshots().empty());
    EXPECT_TRUE(state().items.get().empty());
    fs::permissions(dir() / "Pictures", fs::perms::owner_all, ec);
    fs::remove_all(dir() / "Pictures", ec);
  }
}

TEST_F(Screenshots, MissingRegionIsRefusedByTheArgumentCheck) {
  auto answer = call("finish_selection", Json{{"label", nullptr}});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("invalid args `region` for command `finish_selection`"), std::string::npos)
      << answer.error();
  EXPECT_TRUE(backend().screenshots().empty());
}

}  // namespace
}  // namespace klavora::rectest
