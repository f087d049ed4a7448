// captures.json: byte-exact writing, strict reading, the keep rule, and keeping an unreadable index
// safe from the next save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klavora/testing/temp_dir.h"
#include "library/capture_index.h"
#include "library_test_support.h"
#include "klavora/testing/log_capture.h"

namespace fs = std::filesystem;
using klavora::app::library::CaptureItem;
using klavora::app::library::CaptureKind;
using namespace klavora::app::library;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

namespace {

CaptureItem shared_video() {
  CaptureItem v;
  v.id = "v19cc78b0230";
  v.kind = CaptureKind::video;
  v.path = "/home/ana/Videos/Klavora/Recording 2026-03-07 at 09.05.02.mp4";
  v.file_name = "Recording 2026-03-07 at 09.05.02.mp4";
  v.created_at_ms = 1772874302000;
  v.duration_secs = 12.5;
  v.bytes = 1048576;
  v.width = 1920;
  v.height = 1080;
  v.share_url = "https://klavora.example/s/abc123";
  v.expires_at_ms = 1775466302000;
  v.brand_id = "q_7";
  v.uploaded_at_ms = 1772874402000;
  v.on_disk = true;
  v.thumb = "/home/ana/.local/share/com.orvendel.klavora/thumbs/v19cc78b0230.jpg";
  v.title_suggestion = "Démo trimestrielle";
  return v;
}

CaptureItem plain_image() {
  CaptureItem i;
  i.id = "i19cc78b0618";
  i.kind = CaptureKind::image;
  i.path = "/home/ana/Pictures/Klavora/Screenshot 2026-03-07 at 09.05.03.png";
  i.file_name = "Screenshot 2026-03-07 at 09.05.03.png";
  i.created_at_ms = 1772874303000;
  i.bytes = 2048;
  i.width = 800;
  i.height = 600;
  return i;
}

const char* kGolden = R"([
  {
    "id": "v19cc78b0230",
    "kind": "video",
    "path": "/home/ana/Videos/Klavora/Recording 2026-03-07 at 09.05.02.mp4",
    "file_name": "Recording 2026-03-07 at 09.05.02.mp4",
    "created_at_ms": 1772874302000,
    "duration_secs": 12.5,
    "bytes": 1048576,
    "width": 1920,
    "height": 1080,
    "share_url": "https://klavora.example/s/abc123",
    "expires_at_ms": 1775466302000,
    "brand_id": "q_7",
    "uploaded_at_ms": 1772874402000,
    "on_disk": true,
    "thumb": "/home/ana/.local/share/com.orvendel.klavora/thumbs/v19cc78b0230.jpg",
    "title_suggestion": "Démo trimestrielle"
  },
  {
    "id": "i19cc78b0618",
    "kind": "image",
    "path": "/home/ana/Pictures/Klavora/Screenshot 2026-03-07 at 09.05.03.png",
    "file_name": "Screenshot 2026-03-07 at 09.05.03.png",
    "created_at_ms": 1772874303000,
    "duration_secs": null,
    "bytes": 2048,
    "width": 800,
    "height": 600,
    "share_url": null,
    "expires_at_ms": null,
    "brand_id": null,
    "uploaded_at_ms": null,
    "on_disk": false,
    "thumb": null,
    "title_suggestion": null
  }
])";

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// A linked capture (kept whatever its file) in the compact form used to build bad files.
const std::string kItem =
    R"({"id":"v1","kind":"video","path":"/nowhere/a.mp4","file_name":"a.mp4","created_at_ms":1,)"
    R"("duration_secs":null,"bytes":10,"width":1,"height":1,"share_url":"https://s/1","expires_at_ms":null,)"
    R"("brand_id":null,"uploaded_at_ms":null,"on_disk":false,"thumb":null,"title_suggestion":null})";

std::string with(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

}  // namespace

TEST(CaptureIndex, WritesTheGoldenFileByteForByte) {
  TempDir dir;
  const fs::path index = dir / "data/captures.json";  // the folder does not exist yet
  LogCapture log;
  save_items(index, {shared_video(), plain_image()});
  EXPECT_EQ(read_file(index), kGolden);
  EXPECT_TRUE(log.warnings().empty());
  // Written through a temporary file that does not stay behind.
  EXPECT_EQ(entries(index.parent_path()), std::vector<fs::path>{index});

  save_items(index, {});
  EXPECT_EQ(read_file(index), "[]");
}

TEST(CaptureIndex, ReadsBackWhatItWrote) {
  TempDir dir;
  const fs::path index = dir / "captures.json";
  CaptureItem image = plain_image();
  image.path = dir / "shot.png";  // no link: kept only while its file exists
  write_file(image.path, "png");
  ASSERT_TRUE(write_index(index, {shared_video(), image}));

  LoadedIndex loaded = load_items(index);
  ASSERT_FALSE(loaded.unreadable);
  CaptureItem video = shared_video();
  video.on_disk = false;  // never read back
  EXPECT_EQ(loaded.items, (std::vector<CaptureItem>{video, image}));
}

TEST(CaptureIndex, CompactFormForCommandAnswers) {
  auto text = item_to_compact_json(plain_image());
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"id":"i19cc78b0618","kind":"image","path":"/home/ana/Pictures/Klavora/Screenshot 2026-03-07 at 09.05.03.png",)"
      R"("file_name":"Screenshot 2026-03-07 at 09.05.03.png","created_at_ms":1772874303000,"duration_secs":null,)"
      R"("bytes":2048,"width":800,"height":600,"share_url":null,"expires_at_ms":null,"brand_id":null,)"
      R"("uploaded_at_ms":null,"on_disk":false,"thumb":null,"title_suggestion":null})");

  CaptureItem odd = plain_image();
  odd.duration_secs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(item_to_compact_json(odd)->find(R"("duration_secs":null)"), std::string::npos);
  odd.duration_secs = 0.1;
  EXPECT_NE(item_to_compact_json(odd)->find(R"("duration_secs":0.1,)"), std::string::npos);
}

TEST(CaptureIndex, IdsOfNewCaptures) {
  EXPECT_EQ(capture_id(CaptureKind::video, 1772874302000), "v19cc78b0230");
  EXPECT_EQ(capture_id(CaptureKind::image, 255), "iff");
}

// One capture whose path is not UTF-8 never keeps the index, and every share link in it, from being
// saved: it is stored with the bad bytes replaced. A command's answer still refuses it.
TEST(CaptureIndex, PathThatIsNotUtf8IsStoredReplacedAndTheRestIsSaved) {
  TempDir dir;
  const fs::path index = dir / "captures.json";
  write_file(index, "[]");
  CaptureItem bad = plain_image();
  bad.path = std::string("/home/ana/Pictures/caf\xe9.png");
  EXPECT_FALSE(item_to_compact_json(bad));

  LogCapture log;
  save_items(index, {shared_video(), bad});
  auto saved = decode_index(read_file(index));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 2u);
  CaptureItem linked = shared_video();
  linked.on_disk = false;  // never read back
  EXPECT_EQ((*saved)[0], linked);
  CaptureItem stored = bad;
  stored.path = std::string("/home/ana/Pictures/caf\xef\xbf\xbd.png");
  EXPECT_EQ((*saved)[1], stored);
  EXPECT_TRUE(log.find(Level::warn, "could not encode capture index").empty());
  auto warned = log.find(Level::warn, "capture path is not valid UTF-8; stored with its bad bytes replaced");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("id"), bad.id);
}

TEST(CaptureIndex, MissingFileIsAnEmptyLibraryWithoutAWord) {
  TempDir dir;
  LogCapture log;
  LoadedIndex loaded = load_items(dir / "captures.json");
  EXPECT_TRUE(loaded.items.empty());
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(CaptureIndex, KeepRuleAndSkippedKeys) {
  TempDir dir;
  const fs::path present = dir / "present.mp4";
  write_file(present, "x");
  auto item = [&](std::string id, const fs::path& path, bool linked) {
    std::string text = with(kItem, R"("id":"v1")", "\"id\":\"" + id + "\"");
    text = with(text, R"("path":"/nowhere/a.mp4")", "\"path\":\"" + path.string() + "\"");
    if (!linked) text = with(text, R"("share_url":"https://s/1")", R"("share_url":null)");
    return text;
  };
  std::string file =
      "[" + item("linked-gone", dir / "gone.mp4", true) + "," + item("unlinked-gone", dir / "gone2.mp4", false) + "," +
      // stored on_disk true and an extra key: read without complaint, on_disk false
      with(item("unlinked-present", present, false), R"("on_disk":false)", R"("on_disk":true,"colour":{"r":1})") + "]";
  write_file(dir / "captures.json", file);

  LogCapture log;
  LoadedIndex loaded = load_items(dir / "captures.json");
  ASSERT_FALSE(loaded.unreadable) << *loaded.unreadable;
  ASSERT_EQ(loaded.items.size(), 2u);
  EXPECT_EQ(loaded.items[0].id, "linked-gone");
  EXPECT_EQ(loaded.items[1].id, "unlinked-present");
  EXPECT_FALSE(loaded.items[1].on_disk);
  EXPECT_TRUE(log.events().empty());
  // Loading never rewrites the file.
  EXPECT_EQ(read_file(dir / "captures.json"), file);

  auto marked = mark_on_disk(loaded.items);
  EXPECT_FALSE(marked[0].on_disk);
  EXPECT_TRUE(marked[1].on_disk);
}

// A file that is not one list of entries: an empty library, the file kept whole beside the index
// and an empty index in its place.
TEST(CaptureIndex, BadFileGivesAnEmptyLibraryAndIsSetAsideWithAnEmptyIndexInItsPlace) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"object instead of a list", "{}"},     {"truncated", "[" + kItem.substr(0, kItem.size() - 12)},
      {"trailing text", "[" + kItem + "] x"}, {"a second list", "[" + kItem + "][]"},
      {"an empty entry", "[" + kItem + ",]"}, {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path index = dir / "captures.json";
    write_file(index, c.text);

    LogCapture log;
    LoadedIndex loaded = load_items(index);
    EXPECT_TRUE(loaded.items.empty());
    ASSERT_TRUE(loaded.unreadable);
    auto warned = log.find(Level::warn, "capture index unreadable; starting empty");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), loaded.unreadable);

    // The original bytes are kept beside the index under a name of their own, and an empty index
    // stands in its place: the folder still shows that it has held a library.
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(loaded.set_aside->parent_path(), dir.path());
    EXPECT_TRUE(loaded.set_aside->filename().string().starts_with("captures.json.unreadable-"));
    EXPECT_EQ(read_file(*loaded.set_aside), c.text);
    EXPECT_EQ(read_file(index), "[]");
    EXPECT_TRUE(held_an_index(index));

    save_items(index, {plain_image()});
    EXPECT_EQ(read_file(*loaded.set_aside), c.text);
    EXPECT_EQ(load_items(index).unreadable, std::nullopt);
  }
}

// One entry that does not read as a capture: it goes to captures-set-aside.jsonl with its bytes (on
// one line), the others load, and the index is written again without it.
TEST(CaptureIndex, AnEntryThatDoesNotReadIsSetAsideAndTheOthersLoad) {
  struct Case {
    const char* name;
    std::string entry;
    std::string line;  // what captures-set-aside.jsonl gets; the entry itself when empty
  };
  const std::vector<Case> cases = {
      {"an id that is a number", with(kItem, R"("id":"v1")", R"("id":5)"), ""},
      {"kind with a capital", with(kItem, R"("kind":"video")", R"("kind":"Video")"), ""},
      {"kind not a text", with(kItem, R"("kind":"video")", R"("kind":1)"), ""},
      {"missing bytes", with(kItem, R"("bytes":10,)", ""), ""},
      {"negative number", with(kItem, R"("bytes":10)", R"("bytes":-1)"), ""},
      {"fraction", with(kItem, R"("width":1,)", R"("width":1.0,)"), ""},
      {"height beyond 32 bits", with(kItem, R"("height":1)", R"("height":4294967296)"), ""},
      {"null for a required key", with(kItem, R"("path":"/nowhere/a.mp4")", R"("path":null)"), ""},
      {"duplicate key", with(kItem, R"("bytes":10)", R"("bytes":10,"bytes":11)"), ""},
      {"invalid UTF-8", with(kItem, "a.mp4\"", "a\xff.mp4\""), ""},
      {"not an object", "5", ""},
      {"not JSON inside", R"({"id": "v9", "kind": })", R"({"id":"v9","kind":})"},
      {"spread over lines, with a line break in a broken string",
       "{\n    \"id\": \"v9\",\n    \"file_name\": \"a\nb.mp4\",\n    \"bytes\": 7.50\n  }",
       R"({"id":"v9","file_name":"a\nb.mp4","bytes":7.50})"},
  };
  const std::string first = with(kItem, R"("id":"v1")", R"("id":"v2")");
  const std::string last = with(kItem, R"("id":"v1")", R"("id":"v3")");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path index = dir / "captures.json";
    const fs::path aside = dir / "captures-set-aside.jsonl";
    write_file(aside, "{\"id\":\"earlier\"}\n");
    write_file(index, "[\n  " + first + ",\n  " + c.entry + ",\n  " + last + "\n]");

    LogCapture log;
    LoadedIndex loaded = load_items(index);
    ASSERT_FALSE(loaded.unreadable) << *loaded.unreadable;
    EXPECT_FALSE(loaded.set_aside);
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_EQ(loaded.items[0].id, "v2");
    EXPECT_EQ(loaded.items[1].id, "v3");
    EXPECT_EQ(loaded.entries_set_aside, 1u);
    auto warned = log.find(Level::warn, "capture index entry unreadable; set aside");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("index"), "1");

    // Beside the index, after what was there, on a line of its own.
    EXPECT_EQ(read_file(aside), "{\"id\":\"earlier\"}\n" + (c.line.empty() ? c.entry : c.line) + "\n");
    // The index holds the others, and reads clean now.
    auto saved = decode_index(read_file(index));
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[0].id, "v2");
    EXPECT_EQ((*saved)[1].id, "v3");
    LogCapture again;
    EXPECT_EQ(load_items(index).items.size(), 2u);
    EXPECT_TRUE(again.warnings().empty());
  }
}

// When the bad entries cannot be written beside the index, the whole file is kept aside instead, and
// the good entries still load and are written as the index.
TEST(CaptureIndex, BadEntriesThatCannotBeSetAsideKeepTheWholeFileAside) {
  TempDir dir;
  const fs::path index = dir / "captures.json";
  fs::create_directories(dir / "captures-set-aside.jsonl");  // a folder: it cannot be read nor replaced
  const std::string text = "[" + kItem + ",5]";
  write_file(index, text);

  LoadedIndex loaded = load_items(index);
  ASSERT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(loaded.entries_set_aside, 0u);
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_EQ(read_file(*loaded.set_aside), text);
  auto saved = decode_index(read_file(index));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].id, "v1");
}

// Two entries with one id: the first keeps it, the other gets a fresh one of its kind (its creation
// time on), written into the index, so every command finds one capture and both links stay.
TEST(CaptureIndex, ARepeatedIdIsRenewedAndKeptSo) {
  TempDir dir;
  const fs::path index = dir / "captures.json";
  auto item = [&](const std::string& id, std::uint64_t created, const std::string& link) {
    std::string text = with(kItem, R"("id":"v1")", "\"id\":\"" + id + "\"");
    text = with(text, R"("created_at_ms":1)", "\"created_at_ms\":" + std::to_string(created));
    return with(text, R"("share_url":"https://s/1")", "\"share_url\":\"" + link + "\"");
  };
  // The second entry's own time gives "v10", which the third one holds: the next millisecond's id.
  write_file(index, "[" + item("v10", 16, "https://s/a") + "," + item("v10", 16, "https://s/b") + "," +
                        item("v11", 17, "https://s/c") + "," + item("v10", 3, "https://s/d") + "]");

  LogCapture log;
  LoadedIndex loaded = load_items(index);
  ASSERT_EQ(loaded.items.size(), 4u);
  EXPECT_EQ(loaded.ids_renewed, 2u);
  std::vector<std::string> ids;
  for (const auto& i : loaded.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"v10", "v12", "v11", "v3"}));
  EXPECT_EQ(loaded.items[1].share_url, "https://s/b");
  auto warned = log.find(Level::warn, "repeated capture id given a fresh one");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].field("id"), "v10");
  EXPECT_EQ(warned[0].field("new_id"), "v12");

  // Written so: the next start reads the same ids without a word.
  LogCapture again;
  LoadedIndex next = load_items(index);
  ASSERT_EQ(next.items.size(), 4u);
  EXPECT_EQ(next.items, loaded.items);
  EXPECT_EQ(next.ids_renewed, 0u);
  EXPECT_TRUE(again.warnings().empty());
  EXPECT_FALSE(fs::exists(dir / "captures-set-aside.jsonl"));
}

TEST(CaptureIndex, IndexThatCannotBeReadAsAFileIsSetAsideToo) {
  TempDir dir;
  const fs::path index = dir / "captures.json";
  fs::create_directories(index);  // a folder where the file should be
  write_file(index / "inside", "keep me");

  LoadedIndex loaded = load_items(index);
  EXPECT_TRUE(loaded.items.empty());
  ASSERT_TRUE(loaded.unreadable);
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_EQ(read_file(*loaded.set_aside / "inside"), "keep me");

  save_items(index, {});
  EXPECT_EQ(read_file(index), "[]");
}

TEST(CaptureIndex, TwoUnreadableIndexesInOneMillisecondKeepBoth) {
  TempDir dir;
  const fs::path index = dir / "captures.json";
  write_file(index, "{}");
  auto first = load_items(index).set_aside;
  write_file(index, "[1");
  auto second = load_items(index).set_aside;
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "{}");
  EXPECT_EQ(read_file(*second), "[1");
}
