// Moving capture files to the real Trash (GIO, in a temporary HOME) and the local-copy sweep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "klavora/testing/temp_dir.h"
#include "library/sweep.h"
#include "library/trash.h"
#include "library_test_support.h"
#include "klavora/testing/log_capture.h"

namespace fs = std::filesystem;
using namespace klavora::app::library;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::write_file;

namespace {

// A folder of capture files inside the shared temporary HOME (the home Trash takes files from the
// same file system).
fs::path fresh_folder() {
  // The folder is named after the running test, which keeps tests in the shared HOME apart.
  // current_test_info() is null outside a running test, so call this from a test body. Removing
  // the folder first clears what an earlier run of the same test left behind.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = klavora::testing::shared_home().home() / "Videos" / (std::string(info->name()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The home Trash lives under the XDG data folder, with the files in "files" and their records in
// "info".
fs::path trash_dir() { return klavora::testing::shared_home().data_home() / "Trash"; }

// The Trash entry (.trashinfo path) that records `original`, if any.
std::optional<fs::path> trash_entry_for(const fs::path& original) {
  // The folder does not exist until something has been trashed, and iterating a missing folder
  // would throw.
  const fs::path info = trash_dir() / "info";
  if (!fs::exists(info)) return std::nullopt;
  for (auto& e : fs::directory_iterator(info)) {
    // Trash records percent-encode the path, while this compares it as plain text. It therefore
    // finds files whose paths need no escaping; a test file name with a space would not be found.
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line))
      if (line == "Path=" + original.string()) return e.path();
  }
  return std::nullopt;
}

// Builds an item with a share link, which the hand-made unshared items in the sweep tests lack.
// uploaded_ms may be absent; the sweep then counts the age from created_ms.
CaptureItem shared(std::string id, fs::path path, std::uint64_t created_ms, std::optional<std::uint64_t> uploaded_ms) {
  CaptureItem item;
  item.id = std::move(id);
  item.path = std::move(path);
  item.file_name = item.path.filename().string();
  item.created_at_ms = created_ms;
  item.uploaded_at_ms = uploaded_ms;
  item.share_url = "https://klavora.example/s/" + item.id;
  return item;
}

// Stands in for the real Trash where a test needs a refusal or has to see which paths were asked
// for. A path listed in refuse fails with the given text and its file stays; another path is
// deleted outright, with no Trash entry.
class FakeTrash final : public Trash {
 public:
  std::map<fs::path, std::string> refuse;  // path -> error text
  std::vector<fs::path> asked;
  klavora::Result<void> move_to_trash(const fs::path& path) override {
    // Recorded before the refusal check, so refused paths are listed too.
    asked.push_back(path);
    if (auto it = refuse.find(path); it != refuse.end()) return klavora::fail(it->second);
    fs::remove(path);
    return klavora::ok();
  }
};

// A fixed clock in milliseconds, passed to the sweep so that ages at the edge of the limit are
// exact.
constexpr std::uint64_t kNow = 1'772'874'302'000;
constexpr std::uint64_t k30Days = 30 * kDayMs;

}  // namespace

TEST(Trash, MovesAFileIntoTheHomeTrashWithItsInfo) {
  auto trash = make_gio_trash();
  const fs::path dir = fresh_folder();
  const fs::path clip = dir / "clip.mp4";
  write_file(clip, "frames");

  auto moved = trash_capture_file(*trash, clip);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, TrashOutcome::moved);
  EXPECT_FALSE(fs::exists(clip));
  // The entry is found by the original path it records, not by its file name, because the Trash
  // may pick another name when one is already taken.
  auto info = trash_entry_for(clip);
  ASSERT_TRUE(info);
  const std::string text = read_file(*info);
  EXPECT_TRUE(text.starts_with("[Trash Info]\n")) << text;
  EXPECT_NE(text.find("\nDeletionDate="), std::string::npos) << text;
  // The record is the trashed name plus ".trashinfo", so its stem, "clip.mp4" for
  // "clip.mp4.trashinfo", is the name under "files".
  const fs::path kept = trash_dir() / "files" / info->stem();
  EXPECT_EQ(read_file(kept), "frames");

  // Already gone: nothing to move, not an error.
  auto again = trash_capture_file(*trash, clip);
  // A missing file is a success with its own outcome, so callers can tell it from a real move
  // without handling an error.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, TrashOutcome::already_gone);
}

TEST(Trash, RefusalIsAnErrorAndTheFileStays) {
  FakeTrash trash;
  const fs::path dir = fresh_folder();
  write_file(dir / "keep.mp4", "x");
  // The key must be the exact path handed to the Trash. The text has to come back unchanged as the
  // caller's error.
  trash.refuse[dir / "keep.mp4"] = "Unable to find or create trash directory";
  auto r = trash_capture_file(trash, dir / "keep.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unable to find or create trash directory");
  EXPECT_TRUE(fs::exists(dir / "keep.mp4"));
}

TEST(Sweep, MovesExactlyTheSharedCopiesOlderThanTheLimit) {
  auto trash = make_gio_trash();
  const fs::path dir = fresh_folder();
  auto file = [&](const std::string& name) {
    write_file(dir / name, name);
    return dir / name;
  };
  // Far older than the limit but without a share link, so age alone must not get it moved: this
  // may be the one copy.
  CaptureItem unshared_old;
  unshared_old.id = "v-unshared";
  unshared_old.path = file("unshared.mp4");
  unshared_old.created_at_ms = kNow - 400 * kDayMs;

  // Age is now minus the upload time, or minus the creation time when there is no upload, and a
  // file goes when age >= limit. "v-recent-upload" was created 40 days ago but uploaded 10 days
  // ago, so it stays. For "v-future" a plain unsigned subtraction would wrap round to a huge age
  // and move the file, which is why a time ahead of the clock has to count as age 0.
  const std::vector<CaptureItem> items = {
      shared("v-exact", file("exact.mp4"), kNow - 40 * kDayMs, kNow - k30Days),      // age == limit: moved
      shared("v-young", file("young.mp4"), kNow - 40 * kDayMs, kNow - k30Days + 1),  // 1 ms short: stays
      shared("v-created", file("created.mp4"), kNow - k30Days - 1, std::nullopt),    // ages from creation
      shared("v-recent-upload", file("recent.mp4"), kNow - 40 * kDayMs, kNow - 10 * kDayMs),
      shared("v-future", file("future.mp4"), kNow + kDayMs, kNow + kDayMs),        // clock behind: age 0
      shared("v-gone", dir / "gone.mp4", kNow - 90 * kDayMs, kNow - 90 * kDayMs),  // skipped silently
      unshared_old,
  };
  const std::vector<CaptureItem> before = items;

  LogCapture log;
  // The limit is given in days, the clock in milliseconds. The folder list names where files may
  // be taken from.
  SweepReport report = sweep_local_copies(items, 30, kNow, {dir}, *trash);
  EXPECT_EQ(report.moved, (std::vector<LocalCopy>{{"v-exact", dir / "exact.mp4"}, {"v-created", dir / "created.mp4"}}));
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(items, before);  // the library entries are not touched

  // Gone from the folder and recorded in the Trash: both are checked, since a plain delete would
  // pass the first alone.
  for (const char* name : {"exact.mp4", "created.mp4"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(trash_entry_for(dir / name)) << name;
  }
  for (const char* name : {"young.mp4", "recent.mp4", "future.mp4", "unshared.mp4"}) {
    EXPECT_EQ(read_file(dir / name), name);
    EXPECT_FALSE(trash_entry_for(dir / name)) << name;
  }
  // Covers "v-gone": a shared copy that has already disappeared is neither moved nor failed and
  // raises no warning.
  EXPECT_TRUE(log.warnings().empty());
  auto cleaned = log.find(Level::info, "local copy cleaned up");
  ASSERT_EQ(cleaned.size(), 2u);
  EXPECT_EQ(cleaned[0].field("id"), "v-exact");
  EXPECT_EQ(cleaned[0].field("path"), (dir / "exact.mp4").string());
}

// No setting and zero are opposites. std::nullopt turns the sweep off, while 0 days makes a shared
// copy due at once: uploaded at kNow its age is 0, and 0 >= 0 holds.
TEST(Sweep, NothingWithoutAKeepSettingEverythingSharedWithZero) {
  FakeTrash trash;
  const fs::path dir = fresh_folder();
  write_file(dir / "a.mp4", "a");
  write_file(dir / "b.png", "b");
  CaptureItem unshared;
  unshared.id = "i-unshared";
  unshared.path = dir / "b.png";
  const std::vector<CaptureItem> items = {shared("v-new", dir / "a.mp4", kNow, kNow), unshared};

  LogCapture log;
  SweepReport none = sweep_local_copies(items, std::nullopt, kNow, {dir}, trash);
  EXPECT_TRUE(none.moved.empty());
  // With no setting the Trash is not even asked, and nothing is logged at any level.
  EXPECT_TRUE(trash.asked.empty());
  EXPECT_TRUE(log.events().empty());

  SweepReport zero = sweep_local_copies(items, 0, kNow, {dir}, trash);
  EXPECT_EQ(zero.moved, (std::vector<LocalCopy>{{"v-new", dir / "a.mp4"}}));
  // The unshared file stays even with a limit of zero.
  EXPECT_TRUE(fs::exists(dir / "b.png"));
}

TEST(Sweep, AFailedMoveIsReportedAndTheRestGoOn) {
  FakeTrash trash;
  const fs::path dir = fresh_folder();
  write_file(dir / "a.mp4", "a");
  write_file(dir / "b.mp4", "b");
  // The first item is the one refused, so moving the second shows that the sweep carries on after
  // a failure.
  trash.refuse[dir / "a.mp4"] = "Trashing on system internal mounts is not supported";
  // Times of 0 make the age equal to kNow, far beyond the 7 days.
  const std::vector<CaptureItem> items = {shared("v-a", dir / "a.mp4", 0, 0), shared("v-b", dir / "b.mp4", 0, 0)};

  LogCapture log;
  SweepReport report = sweep_local_copies(items, 7, kNow, {dir}, trash);
  EXPECT_EQ(report.moved, (std::vector<LocalCopy>{{"v-b", dir / "b.mp4"}}));
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].copy.id, "v-a");
  EXPECT_TRUE(fs::exists(dir / "a.mp4"));
  // The refusal's text goes into the warning along with id and path, so the log alone explains why
  // the file is still there.
  auto warned = log.find(Level::warn, "local copy could not be removed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("id"), "v-a");
  EXPECT_EQ(warned[0].field("path"), (dir / "a.mp4").string());
  EXPECT_EQ(warned[0].field("error"), "Trashing on system internal mounts is not supported");
}

// The index can name anything: only a regular file inside the capture folders goes to the Trash. A
// folder, a file outside, a symbolic link (to a file outside or inside) and a path that climbs out
// with ".." or through a linked folder all stay, each with a warning that says why.
TEST(Sweep, TouchesOnlyRegularFilesInsideTheCaptureFolders) {
  // Uses the real Trash, so a wrongly moved folder or file would leave an entry that the checks at
  // the end can find.
  auto trash = make_gio_trash();
  const fs::path root = fresh_folder();
  const fs::path videos = root / "Klavora";
  const fs::path pictures = root / "Shots";
  const fs::path outside = root / "Projects";
  for (const auto& d : {videos, pictures, outside / "src"}) fs::create_directories(d);
  write_file(videos / "clip.mp4", "clip");
  write_file(pictures / "shot.png", "shot");
  write_file(outside / "notes.txt", "notes");
  write_file(outside / "src" / "main.cpp", "code");
  // One link leads out of the capture folders and one leads to a file inside them. Both are
  // refused, so a link is judged as a link, whatever it points to.
  fs::create_symlink(outside / "notes.txt", videos / "link-out.mp4");
  fs::create_symlink(videos / "clip.mp4", pictures / "link-in.png");
  fs::create_directory_symlink(outside, videos / "linked-folder");

  struct Case {
    const char* id;
    fs::path path;
    const char* reason;  // none: moved
  };
  // The kind of file decides before its place: "v-folder" and "/dev/null" are outside too, but are
  // reported as a folder and as not a regular file. "v-dotdot" and "v-through-link" both start
  // with the videos path as text, and just resolving them shows that they end in Projects, so
  // comparing path prefixes would let them through.
  const std::vector<Case> cases = {
      {"v-capture", videos / "clip.mp4", nullptr},
      {"i-capture", pictures / "shot.png", nullptr},
      {"v-folder", outside, "it is a folder"},
      {"v-capture-folder", videos, "it is a folder"},
      {"v-outside", outside / "notes.txt", "it is not inside the recordings or screenshots folder"},
      {"v-link-out", videos / "link-out.mp4", "it is a symbolic link"},
      {"i-link-in", pictures / "link-in.png", "it is a symbolic link"},
      {"v-dotdot", videos / ".." / "Projects" / "src" / "main.cpp",
       "it is not inside the recordings or screenshots folder"},
      {"v-through-link", videos / "linked-folder" / "src" / "main.cpp",
       "it is not inside the recordings or screenshots folder"},
      {"v-device", "/dev/null", "it is not a regular file"},
  };
  std::vector<CaptureItem> items;
  // Shared and timed at 0, so sharing and age allow all of them, and the path checks alone decide
  // what stays.
  for (const auto& c : cases) items.push_back(shared(c.id, c.path, 0, 0));

  LogCapture log;
  SweepReport report = sweep_local_copies(items, 7, kNow, {videos, pictures}, *trash);
  EXPECT_EQ(report.moved,
            (std::vector<LocalCopy>{{"v-capture", videos / "clip.mp4"}, {"i-capture", pictures / "shot.png"}}));
  EXPECT_TRUE(report.failed.empty());
  auto skipped = log.find(Level::warn, "local copy skipped");
  // Ten cases less the two that move leave eight. Asserting both sizes first keeps the indexing in
  // the loop below within bounds. A new case that is moved has to change the 2.
  ASSERT_EQ(skipped.size(), cases.size() - 2);
  ASSERT_EQ(report.skipped.size(), cases.size() - 2);
  // Steps through the report and the log together and advances on skipped cases alone. This works
  // because both keep the order of the items.
  std::size_t s = 0;
  for (const auto& c : cases) {
    if (!c.reason) continue;
    EXPECT_EQ(report.skipped[s].copy.id, c.id);
    EXPECT_EQ(report.skipped[s].error, c.reason) << c.id;
    EXPECT_EQ(skipped[s].field("id"), c.id);
    EXPECT_EQ(skipped[s].field("path"), c.path.string());
    EXPECT_EQ(skipped[s].field("reason"), c.reason) << c.id;
    ++s;
  }
  EXPECT_EQ(read_file(outside / "notes.txt"), "notes");
  EXPECT_EQ(read_file(outside / "src" / "main.cpp"), "code");
  // is_symlink does not follow the link, so this shows that the links themselves were left, not
  // just their targets.
  EXPECT_TRUE(fs::is_symlink(videos / "link-out.mp4"));
  EXPECT_TRUE(fs::is_symlink(pictures / "link-in.png"));
  // Reached through the link, so it holds only while both the linked folder and its target are in
  // place.
  EXPECT_TRUE(fs::is_directory(videos / "linked-folder" / "src"));
  EXPECT_FALSE(trash_entry_for(outside));
  EXPECT_FALSE(trash_entry_for(videos));
  EXPECT_FALSE(fs::exists(videos / "clip.mp4"));
  EXPECT_FALSE(fs::exists(pictures / "shot.png"));
}
