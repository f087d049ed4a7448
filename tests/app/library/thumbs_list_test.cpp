// Thumbnail names, the backfill selection, making and recording a thumbnail, and the library list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "klavora/testing/temp_dir.h"
#include "library/library_list.h"
#include "library/thumbs.h"
#include "library_test_support.h"
#include "klavora/testing/log_capture.h"

namespace fs = std::filesystem;
using namespace klavora::app::library;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

namespace {

// Sets just the fields the thumbnail and list code is tested on; the others keep their defaults,
// so whole items can be compared with ==.
CaptureItem item(std::string id, fs::path path, std::optional<fs::path> thumb = std::nullopt) {
  CaptureItem it;
  it.id = std::move(id);
  it.path = std::move(path);
  it.thumb = std::move(thumb);
  return it;
}

// Keeps the list order, so a comparison checks both which items remain and how they are ordered.
std::vector<std::string> ids(const std::vector<CaptureItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i.id);
  return out;
}

}  // namespace

TEST(Thumbs, PathIsTheIdInTheThumbsFolder) {
  EXPECT_EQ(*thumb_path("/data/thumbs", "v19cc7a5e3b0"), fs::path("/data/thumbs/v19cc7a5e3b0.jpg"));
  // The id becomes a file name, so one that is empty, is a dot name, or holds a separator or a NUL
  // gets no path at all. The explicit length 4 keeps the NUL inside the last string; without it
  // the string would end at "v1" and be a valid id.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../../.bashrc", "a/b", std::string("v1\0x", 4)})
    EXPECT_FALSE(thumb_path("/data/thumbs", bad)) << bad;
}

TEST(Thumbs, BackfillPicksCapturesWithoutAUsableThumbnail) {
  TempDir dir;
  auto file = [&](const std::string& name) {
    write_file(dir / name, name);
    return dir / name;
  };
  // The items combine a capture that exists or is gone with a thumbnail that is present, recorded
  // but deleted, or never recorded. A job needs an existing capture and no usable thumbnail, which
  // leaves the second and third, in list order.
  const std::vector<CaptureItem> items = {
      item("has-thumb", file("a.mp4"), file("thumbs/has-thumb.jpg")),
      item("thumb-deleted", file("b.mp4"), dir / "thumbs/thumb-deleted.jpg"),
      item("no-thumb", file("c.png")),
      item("capture-gone", dir / "gone.mp4"),
      item("capture-gone-with-thumb", dir / "gone2.mp4", file("thumbs/x.jpg")),
  };
  EXPECT_EQ(backfill_jobs(items),
            (std::vector<ThumbJob>{{"thumb-deleted", dir / "b.mp4"}, {"no-thumb", dir / "c.png"}}));
  EXPECT_EQ(usable_thumb(items[0]), dir / "thumbs/has-thumb.jpg");
  // A recorded path is not enough: the thumbnail file has to exist, otherwise it counts as having
  // none.
  EXPECT_EQ(usable_thumb(items[1]), std::nullopt);
  EXPECT_EQ(usable_thumb(items[2]), std::nullopt);

  // Every thumbnail usable: no work, so no thread is started.
  EXPECT_TRUE(backfill_jobs({items[0], items[4]}).empty());
}

TEST(Thumbs, MakesTheFileThenRecordsItOnTheFirstItem) {
  TempDir dir;
  const fs::path thumbs = dir / "data/thumbs";  // not there yet
  write_file(dir / "clip.mp4", "frames");
  std::uint32_t asked_edge = 0;
  // Writes the source's content into the target, so the result proves that both paths arrived in
  // the right order, and keeps the requested edge for the check below.
  MakeThumbnail make = [&](const fs::path& source, const fs::path& jpeg, std::uint32_t edge) -> klavora::Result<void> {
    asked_edge = edge;
    write_file(jpeg, "jpeg of " + read_file(source));
    return klavora::ok();
  };

  LogCapture log;
  auto made = make_thumb_file(thumbs, "v1", dir / "clip.mp4", make);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, thumbs / "v1.jpg");
  EXPECT_EQ(read_file(*made), "jpeg of frames");
  EXPECT_EQ(asked_edge, 640u);
  EXPECT_TRUE(log.warnings().empty());

  // Two items share the id "v1". The thumbnail goes to the first of them and the later one stays
  // without.
  std::vector<CaptureItem> items = {item("v2", "/x"), item("v1", "/y"), item("v1", "/z")};
  EXPECT_TRUE(record_thumb(items, "v1", *made));
  EXPECT_EQ(items[1].thumb, thumbs / "v1.jpg");
  EXPECT_EQ(items[2].thumb, std::nullopt);
  EXPECT_FALSE(items[0].thumb);
  // An id that is no longer in the list, such as an item removed while its thumbnail was being
  // made, returns false and must leave the whole list as it was.
  const auto before = items;
  EXPECT_FALSE(record_thumb(items, "gone", *made));
  EXPECT_EQ(items, before);
}

TEST(Thumbs, FailureIsLoggedAndLeavesNoRecord) {
  TempDir dir;
  // Fails without writing a file. Its error text names the source, so the log check can tell that
  // the text was passed on unaltered.
  MakeThumbnail broken = [](const fs::path& source, const fs::path&, std::uint32_t) -> klavora::Result<void> {
    return klavora::fail("could not read " + source.string() + " for a thumbnail");
  };
  // Has to exist before the call under test, since the warning is looked up in what it captured.
  LogCapture log;
  auto made = make_thumb_file(dir / "thumbs", "v9", dir / "bad.mp4", broken);
  ASSERT_FALSE(made);
  auto warned = log.find(Level::warn, "thumbnail not made");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("id"), "v9");
  EXPECT_EQ(warned[0].field("error"), "could not read " + (dir / "bad.mp4").string() + " for a thumbnail");
}

TEST(LibraryList, KeepsTheFiftyNewest) {
  std::vector<CaptureItem> items;
  // New items go to the front, so after 49 additions "old48" is first and "old0" last.
  for (int i = 0; i < 49; ++i) add_newest(items, item("old" + std::to_string(i), "/x"));
  ASSERT_EQ(items.size(), 49u);
  add_newest(items, item("fiftieth", "/x"));
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items.front().id, "fiftieth");
  EXPECT_EQ(items.back().id, "old0");  // nothing dropped at 50

  // The 51st item pushes one off the back: "old0" goes and "old1" becomes the last.
  add_newest(items, item("newest", "/x"));
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items.front().id, "newest");
  EXPECT_EQ(items[1].id, "fiftieth");
  EXPECT_EQ(items.back().id, "old1");  // the oldest went
}

TEST(LibraryList, FindsTheNewestOfSharedIdsAndRemovesThemAll) {
  // Lists run newest first, so the first match for a shared id is also the newest one.
  std::vector<CaptureItem> items = {item("a", "/new"), item("b", "/b"), item("a", "/old")};
  ASSERT_NE(find_first(items, "a"), nullptr);
  EXPECT_EQ(find_first(items, "a")->path, fs::path("/new"));
  // Ids are matched case-sensitively, and no match gives a null pointer, as does an empty list.
  EXPECT_EQ(find_first(items, "A"), nullptr);
  EXPECT_EQ(find_first(std::vector<CaptureItem>{}, "a"), nullptr);
  // Returns how many items went: both "a" entries, not just the one find_first would return.
  EXPECT_EQ(remove_all(items, "a"), 2u);
  EXPECT_EQ(ids(items), std::vector<std::string>{"b"});
}
