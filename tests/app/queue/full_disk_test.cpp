// A full data folder under the running program (a small tmpfs over it, in a mount namespace of this
// test program's own): captures.json and settings.json that cannot be written are kept in memory,
// the user is told once, nothing is announced as saved, and both are written again, by a retry,
// by the next change or when the program leaves, once there is room.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/settings_store.h"
#include "library/capture_index.h"
#include "library/library_ops.h"
#include "queue/producers.h"
#include "queue_fixture.h"
#include "klavora/testing/small_disk.h"
#include "recording/announce.h"
#include "wiring/settings_changes.h"

namespace klavora::queue_test {
namespace {

// Before main: a process joins a mount namespace of its own only while it runs one thread.
[[maybe_unused]] const bool kOwnMounts = testing::own_mount_namespace();

constexpr const char* kFull = "No space left on device. Klavora keeps trying.";

class FullDisk : public QueueFixture {
 protected:
  FullDisk() : disk(state().data_dir, 1u << 20) {}
  ~FullDisk() override {
    // No retry writes into the folder once the disk is gone.
    state().library.index_unsaved.stop();
    state().settings_unsaved.stop();
  }
  void SetUp() override {
    if (!disk.ok()) GTEST_SKIP() << "no small disk in this sandbox: " << disk.why();
  }

  // captures.json as it is now; nothing while there is none (or it does not read).
  std::vector<app::CaptureItem> stored() {
    auto items = app::library::decode_index(testing::read_file(state().captures_path));
    return items ? *items : std::vector<app::CaptureItem>{};
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& item : stored()) ids.push_back(item.id);
    return ids;
  }
  std::vector<std::string> clipboard() {
    auto lock = shell.lock();
    return shell.clipboard_text;
  }

  testing::SmallDisk disk;
};

TEST_F(FullDisk, TheLibraryIsKeptToldOnceAndWrittenAgainWhenThereIsRoom) {
  auto v1 = make_capture("v1", 100, 10);
  set_library({v1});
  ASSERT_TRUE(disk.fill());

  app::library::add_item(*application, make_capture("v2", 200, 10));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"v1"});
  ASSERT_EQ(hud_titles(), std::vector<std::string>{"Library can't be saved"});
  EXPECT_EQ(hud_events()[0].payload["body"], kFull);
  auto warned = logs.find(log::Level::warn, "could not save capture index");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("error").value_or("").find("No space left on device"), std::string::npos)
      << warned[0].field("error").value_or("");

  // More changes while the disk is full: kept in memory, and no second notice.
  app::library::clear_title_suggestion(*application, "v1");
  app::library::add_item(*application, make_capture("v3", 300, 10));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"v1"});
  EXPECT_EQ(hud_titles().size(), 1u);

  // Room again: the retry writes the whole list without another change.
  disk.make_room();
  ASSERT_TRUE(eventually(
      [&] {
        return stored_ids() == std::vector<std::string>{"v3", "v2", "v1"};
      },
      30s))
      << testing::read_file(state().captures_path);
  EXPECT_TRUE(eventually([&] { return !logs.find(log::Level::info, "capture index saved again").empty(); }));
  EXPECT_EQ(hud_titles().size(), 1u);

  // A new run of failures is told again.
  ASSERT_TRUE(disk.fill());
  app::library::add_item(*application, make_capture("v4", 400, 10));
  EXPECT_EQ(hud_titles(), (std::vector<std::string>{"Library can't be saved", "Library can't be saved"}));
  disk.make_room();
  app::library::clear_title_suggestion(*application, "v4");  // the next change writes it too
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"v4", "v3", "v2", "v1"}));
}

// A screenshot whose entry cannot be written is not announced as saved, nor its link as copied and
// kept; the library notice says what is true. Once there is room the link is in captures.json, and a
// start reads it back.
TEST_F(FullDisk, ACaptureAndItsLinkAreNotAnnouncedAsSavedWhileTheLibraryIsNot) {
  script_numbered_uploads(fake);
  set_settings([](app::Settings& s) { s.auto_upload = true; });
  start_worker();
  ASSERT_TRUE(disk.fill());

  auto shot = make_capture("i1", 100, 64, app::CaptureKind::image);
  app::library::add_item(*application, shot);
  app::announce_capture(*application, shot, "Screenshot saved", shot.file_name + " \u00B7 path copied");
  ASSERT_TRUE(eventually([&] { return !logs.find("upload finished").empty(); }));
  ASSERT_TRUE(eventually([&] { return hud_titles().size() >= 2; }));

  auto titles = hud_titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Screenshot saved"), 0) << titles.front();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Uploaded"), 0);
  EXPECT_EQ(titles.back(), "Link copied \u00B7 library can't be saved");
  EXPECT_EQ(hud_events().back().payload["body"], kFull);
  EXPECT_EQ(clipboard(), (std::vector<std::string>{shot.path.string(), "https://share.example/b/g1"}));
  ASSERT_TRUE(item("i1") && item("i1")->share_url);
  EXPECT_FALSE(std::filesystem::exists(state().captures_path)) << "nothing could be written";

  disk.make_room();
  ASSERT_TRUE(eventually(
      [&] {
        auto items = stored();
        return items.size() == 1 && items[0].share_url == "https://share.example/b/g1";
      },
      30s))
      << testing::read_file(state().captures_path);
  auto loaded = app::library::load_items(state().captures_path);
  ASSERT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(loaded.items[0].share_url, "https://share.example/b/g1");
  EXPECT_EQ(fake.count("POST", "/v1/uploads"), 1u);
}

// A settings change that cannot be stored is in force, but the page hears that it was not saved; the
// user is told once, and the record is written when there is room.
TEST_F(FullDisk, SettingsThatCannotBeStoredAnswerAnErrorAndAreWrittenWhenThereIsRoom) {
  app::Settings next = state().settings.get();
  next.fps = 60;
  ASSERT_TRUE(disk.fill());
  auto answer = app::set_settings(*application, next);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Changed, but not saved: No space left on device. Klavora keeps trying.");
  EXPECT_EQ(state().settings.get().fps, 60u);
  EXPECT_EQ(hud_titles(), std::vector<std::string>{"Settings can't be saved"});
  EXPECT_EQ(hud_events()[0].payload["body"], kFull);

  next.sounds = false;
  EXPECT_FALSE(app::set_settings(*application, next));
  EXPECT_EQ(hud_titles().size(), 1u) << "told once";

  disk.make_room();
  ASSERT_TRUE(eventually([&] { return app::load_settings(state().settings_path) == next; }, 30s));
  EXPECT_TRUE(eventually([&] { return !logs.find(log::Level::info, "settings saved again").empty(); }));
  next.notify_views = false;
  EXPECT_TRUE(app::set_settings(*application, next)) << "saved again, so the page hears so";
}

// Nothing left for the retry: what is still unsaved when the program leaves is written then; a disk
// still full is said in the log.
TEST_F(FullDisk, WhatIsStillUnsavedIsWrittenWhenTheProgramLeaves) {
  state().library.index_unsaved.set_retry_wait(std::chrono::hours(1));
  state().settings_unsaved.set_retry_wait(std::chrono::hours(1));
  ASSERT_TRUE(disk.fill());
  app::library::add_item(*application, make_capture("v1", 100, 10));
  app::change_settings(*application, [](app::Settings& s) {
    s.onboarded = true;
    return true;
  });
  EXPECT_TRUE(app::library::index_unsaved(*application));
  EXPECT_TRUE(app::settings_unsaved(*application));

  disk.make_room();
  EXPECT_TRUE(app::library::finish_index_writes(*application));
  EXPECT_TRUE(app::finish_settings_writes(*application));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"v1"});
  EXPECT_TRUE(app::load_settings(state().settings_path).onboarded);
  EXPECT_FALSE(app::library::index_unsaved(*application));

  ASSERT_TRUE(disk.fill());
  app::library::add_item(*application, make_capture("v2", 200, 10));
  EXPECT_FALSE(app::library::finish_index_writes(*application));
  auto said = logs.find(log::Level::error, "capture index could not be saved before quitting");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].field("error").value_or("").find("No space left on device"), std::string::npos);
}

}  // namespace
}  // namespace klavora::queue_test
