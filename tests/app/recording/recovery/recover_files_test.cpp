// The capture engine's half of recovery: segment names, finding interrupted recordings, free names,
// and joining or keeping the segments of one recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "klavora/capture/recovery.h"
#include "klavora/media/probe.h"
#include "recovery_support.h"

namespace klavora::recoverytest {
namespace {

namespace recovery = capture::recovery;
using recovery::SegmentName;

double seconds_of(const fs::path& p) { return media::duration_seconds(p).value_or(-1.0); }

TEST(SegmentNames, AcceptanceRule) {
  struct Case {
    const char* name;
    std::optional<SegmentName> expected;
  };
  const std::vector<Case> cases = {
      {".Demo.part1.mp4", SegmentName{"Demo", 1}},
      {".My take.part12.mp4", SegmentName{"My take", 12}},
      {".a.b.part3.mp4", SegmentName{"a.b", 3}},  // the last ".part" splits
      {".x.part2.part7.mp4", SegmentName{"x.part2", 7}},
      {".x.part+2.mp4", SegmentName{"x", 2}},
      {".x.part01.mp4", SegmentName{"x", 1}},
      {".x.part4294967295.mp4", SegmentName{"x", 4294967295u}},
      {".x.part4294967296.mp4", std::nullopt},  // past 32 bits
      {".x.part0.mp4", std::nullopt},
      {".x.part00.mp4", std::nullopt},
      {".part1.mp4", std::nullopt},  // empty stem
      {".x.part.mp4", std::nullopt},
      {".x.part-1.mp4", std::nullopt},
      {".x.part++1.mp4", std::nullopt},
      {".x.part+.mp4", std::nullopt},
      {".x.part1a.mp4", std::nullopt},
      {".x.part 1.mp4", std::nullopt},
      {".x.part1.MP4", std::nullopt},  // case matters
      {"x.part1.mp4", std::nullopt},   // not hidden
      {".x.Part1.mp4", std::nullopt},
      {".x.mp4", std::nullopt},
      {".mp4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recovery::parse_segment_name(c.name), c.expected) << c.name;
}

// What a stop's join leaves when the program ends during it: the session's hidden joined file and the media
// module's temporary file beside it. Nothing else is taken for one.
TEST(JoinLeftoverNames, AcceptanceRule) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {".Demo.joined.mp4", "Demo"},
      {".My take.joined-2.mp4", "My take"},
      {".a.joined.b.joined-100.mp4", "a.joined.b"},
      {"..Demo.joined.mp4.Ab3xZ9", "Demo"},  // the media module's temporary file
      {"..Demo.joined-7.mp4.000000", "Demo"},
      {"..Demo.joined.mp4.Ab3xZ9.tmp", "Demo"},  // as the media module names it now
      {"..Demo.joined.mp4.tmp", std::nullopt},
      {"..Demo.joined.mp4.Ab3xZ.tmp", std::nullopt},
      {".Demo.joined-1.mp4", std::nullopt},  // the first has no number
      {".Demo.joined-101.mp4", std::nullopt},
      {".Demo.joined-02.mp4", std::nullopt},
      {".Demo.joined-x.mp4", std::nullopt},
      {".joined.mp4", std::nullopt},      // empty stem
      {"Demo.joined.mp4", std::nullopt},  // not hidden
      {".Demo.joined.MP4", std::nullopt},
      {".Demo.joined.mp4.tmp", std::nullopt},
      {"..Demo.joined.mp4.Ab3xZ", std::nullopt},  // five letters: not ours
      {"..Demo.joined.mp4.Ab3x-9", std::nullopt},
      {".Demo.joined.mp4.Ab3xZ9", std::nullopt},  // one dot: not the temporary file's name
      {"..Demo.mp4.Ab3xZ9", std::nullopt},        // a temporary file of another output
      {".Demo.part1.mp4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(recovery::parse_join_leftover_name(name), stem) << name;
}

class RecoverFiles : public ::testing::Test {
 protected:
  void SetUp() override { logs.clear(); }
  fs::path dir() const { return tmp.path(); }
  fs::path at(const std::string& name) const { return tmp.path() / name; }

  testing::TempDir tmp;
  LogRecorder& logs = LogRecorder::get();
};

TEST_F(RecoverFiles, FindsGroupsInNumberAndStemOrder) {
  for (const char* name : {".Demo.part10.mp4", ".Demo.part3.mp4", ".Demo.part1.mp4", ".a.b.part3.mp4", ".x.part+2.mp4",
                           ".x.part01.mp4", ".B.part1.mp4",
                           // ignored
                           ".x.part0.mp4", ".part1.mp4", ".x.part.mp4", ".x.part-1.mp4", ".x.part1.MP4", "x.part1.mp4",
                           "Demo.mp4", "notes.txt"})
    testing::write_file(at(name), "bytes");
  // A folder and symbolic links named like segments are not segments.
  fs::create_directory(at(".Folder.part1.mp4"));
  testing::write_file(tmp.path() / "sub" / "elsewhere.mp4", "bytes");
  fs::create_symlink(tmp.path() / "sub" / "elsewhere.mp4", at(".Link.part1.mp4"));
  fs::create_symlink(tmp.path() / "sub" / "elsewhere.mp4", at(".Demo.part2.mp4"));
  fs::create_symlink(tmp.path() / "missing.mp4", at(".Dangling.part1.mp4"));
  // Segments in subfolders are not looked at.
  testing::write_file(tmp.path() / "sub" / ".Deep.part1.mp4", "bytes");

  auto found = recovery::find_interrupted(dir());
  ASSERT_EQ(found.size(), 4u);
  // Byte order: upper case before lower case.
  EXPECT_EQ(found[0].stem, "B");
  EXPECT_EQ(found[1].stem, "Demo");
  EXPECT_EQ(found[2].stem, "a.b");
  EXPECT_EQ(found[3].stem, "x");
  EXPECT_EQ(found[1].parts,
            (std::vector<fs::path>{at(".Demo.part1.mp4"), at(".Demo.part3.mp4"), at(".Demo.part10.mp4")}));
  EXPECT_EQ(found[2].parts, std::vector<fs::path>{at(".a.b.part3.mp4")});
  EXPECT_EQ(found[3].parts, (std::vector<fs::path>{at(".x.part01.mp4"), at(".x.part+2.mp4")}));
  for (const auto& f : found) {
    ASSERT_TRUE(f.started.has_value()) << f.stem;
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *f.started), std::chrono::hours(1)) << f.stem;
  }
}

TEST_F(RecoverFiles, MissingFolderFindsNothing) {
  EXPECT_TRUE(recovery::find_interrupted(at("no such folder")).empty());
}

TEST_F(RecoverFiles, FreeNames) {
  EXPECT_EQ(recovery::free_name(dir(), "Demo"), at("Demo.mp4"));
  testing::write_file(at("Demo.mp4"), "mine");
  EXPECT_EQ(recovery::free_name(dir(), "Demo"), at("Demo (recovered).mp4"));
  // A dangling link occupies its name too.
  fs::create_symlink(at("gone.mp4"), at("Demo (recovered).mp4"));
  EXPECT_EQ(recovery::free_name(dir(), "Demo"), at("Demo (recovered 2).mp4"));
  fs::create_directory(at("Demo (recovered 2).mp4"));
  EXPECT_EQ(recovery::free_name(dir(), "Demo"), at("Demo (recovered 3).mp4"));
  EXPECT_EQ(recovery::free_name(dir(), "Demo part 1"), at("Demo part 1.mp4"));

  // Claiming creates the file, so the next claim moves on.
  auto first = recovery::claim_free_name(dir(), "Demo");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, at("Demo (recovered 3).mp4"));
  EXPECT_TRUE(fs::is_regular_file(*first));
  auto second = recovery::claim_free_name(dir(), "Demo");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, at("Demo (recovered 4).mp4"));
  EXPECT_EQ(testing::read_file(at("Demo.mp4")), "mine");
}

TEST_F(RecoverFiles, JoinsPartsIntoAVisibleRecording) {
  write_segment(at(".Demo.part1.mp4"), segment(30, 60));
  write_segment(at(".Demo.part2.mp4"), segment(30, 180));
  auto found = recovery::find_interrupted(dir());
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].parts.size(), 2u);

  auto results = recovery::recover_interrupted(dir(), found[0]);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, at("Demo.mp4"));
  EXPECT_EQ(results[0].width, 320u);
  EXPECT_EQ(results[0].height, 240u);
  EXPECT_EQ(results[0].bytes, fs::file_size(at("Demo.mp4")));
  EXPECT_NEAR(std::chrono::duration<double>(results[0].duration).count(), 2.0, 0.1);
  EXPECT_NEAR(seconds_of(at("Demo.mp4")), 2.0, 0.1);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"Demo.mp4"}) << "no hidden file remains";
  EXPECT_TRUE(recovery::find_interrupted(dir()).empty());
}

TEST_F(RecoverFiles, NeverJoinsOverAnExistingFile) {
  testing::write_file(at("Demo.mp4"), "the user's own file");
  testing::write_file(at("Demo (recovered).mp4"), "another one");
  write_segment(at(".Demo.part1.mp4"), segment(30, 60));

  auto results = recovery::recover_interrupted(dir(), recovery::find_interrupted(dir()).at(0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, at("Demo (recovered 2).mp4"));
  EXPECT_NEAR(seconds_of(results[0].path), 1.0, 0.1);
  EXPECT_EQ(testing::read_file(at("Demo.mp4")), "the user's own file");
  EXPECT_EQ(testing::read_file(at("Demo (recovered).mp4")), "another one");
  EXPECT_TRUE(hidden_in(dir()).empty());
}

TEST_F(RecoverFiles, UnreadablePartStaysAndIsReportedAgain) {
  write_segment(at(".Demo.part1.mp4"), segment(30, 60));
  testing::write_file(at(".Demo.part2.mp4"), "not a video");

  auto results = recovery::recover_interrupted(dir(), recovery::find_interrupted(dir()).at(0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, at("Demo.mp4"));
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{".Demo.part2.mp4", "Demo.mp4"}));
  auto warned = logs.find("interrupted segment can't be read; left in place");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_EQ(warned[0].field("path"), at(".Demo.part2.mp4").string());

  // The next pass finds it again, reports it again, and still leaves it (and the recovery) alone.
  logs.clear();
  auto again = recovery::find_interrupted(dir());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].parts, std::vector<fs::path>{at(".Demo.part2.mp4")});
  EXPECT_TRUE(recovery::recover_interrupted(dir(), again[0]).empty());
  EXPECT_EQ(logs.find("interrupted segment can't be read; left in place").size(), 1u);
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{".Demo.part2.mp4", "Demo.mp4"}));
}

TEST_F(RecoverFiles, PartsThatCannotBeJoinedComeBackSeparately) {
  // Segment 1 is unreadable, 2 and 3 differ in frame size, so the join refuses them.
  testing::write_file(at(".Demo.part1.mp4"), "");
  write_segment(at(".Demo.part2.mp4"), segment(30, 60, 320, 240));
  write_segment(at(".Demo.part3.mp4"), segment(45, 180, 640, 480));
  // A file already using the first kept name is not replaced.
  testing::write_file(at("Demo part 1.mp4"), "mine");

  auto results = recovery::recover_interrupted(dir(), recovery::find_interrupted(dir()).at(0));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].path, at("Demo part 1 (recovered).mp4"));
  EXPECT_EQ(results[0].width, 320u);
  EXPECT_NEAR(std::chrono::duration<double>(results[0].duration).count(), 1.0, 0.1);
  EXPECT_EQ(results[1].path, at("Demo part 2.mp4"));
  EXPECT_EQ(results[1].width, 640u);
  EXPECT_EQ(results[1].height, 480u);
  EXPECT_NEAR(std::chrono::duration<double>(results[1].duration).count(), 1.5, 0.1);

  EXPECT_EQ(testing::read_file(at("Demo part 1.mp4")), "mine");
  // The unreadable segment stays hidden; the failed join's output is gone.
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{".Demo.part1.mp4", "Demo part 1 (recovered).mp4",
                                                       "Demo part 1.mp4", "Demo part 2.mp4"}));
  auto warned = logs.find("joining interrupted segments failed; keeping each part");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("stem"), "Demo");
  EXPECT_EQ(warned[0].field("error").rfind("recording failed: joining segments failed: ", 0), 0u)
      << warned[0].field("error");
}

TEST_F(RecoverFiles, TruncatedSegmentGivesWhatIsReadable) {
  // A recording killed mid-write: its last fragment is cut short.
  auto busy = segment(90, 100);
  busy.noise = 30;  // big frames, so the cut falls inside the last second's fragment
  const fs::path part = write_segment(at(".Cut.part1.mp4"), busy);
  const auto size = fs::file_size(part);
  ASSERT_GT(size, 30000u);
  fs::resize_file(part, size - size / 8);

  auto results = recovery::recover_interrupted(dir(), recovery::find_interrupted(dir()).at(0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, at("Cut.mp4"));
  const double secs = std::chrono::duration<double>(results[0].duration).count();
  EXPECT_GT(secs, 1.0);
  EXPECT_LT(secs, 2.9) << "the cut-off end is not counted";
  EXPECT_NEAR(seconds_of(at("Cut.mp4")), secs, 0.05);
  EXPECT_TRUE(hidden_in(dir()).empty());
}

// The top-level boxes of an MPEG-4 file: offset and type.
std::vector<std::pair<std::uint64_t, std::string>> boxes_of(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  std::vector<std::pair<std::uint64_t, std::string>> boxes;
  for (std::uint64_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    boxes.emplace_back(at, bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// A segment in the middle whose second second has a damaged header: the join stops reading it there,
// although its third second is whole. That segment is set aside beside the recording, not deleted.
TEST_F(RecoverFiles, ADamagedMiddleSegmentIsSetAsideBesideTheRecording) {
  write_segment(at(".Demo.part1.mp4"), segment(30, 60));
  write_segment(at(".Demo.part2.mp4"), segment(90, 120));
  write_segment(at(".Demo.part3.mp4"), segment(30, 180));
  std::vector<std::uint64_t> fragments;
  for (const auto& [offset, type] : boxes_of(at(".Demo.part2.mp4")))
    if (type == "moof") fragments.push_back(offset);
  ASSERT_EQ(fragments.size(), 3u) << "a keyframe, so a fragment, every second";
  std::string damaged = testing::read_file(at(".Demo.part2.mp4"));
  damaged.replace(fragments[1], 16, std::string(16, '\xff'));
  testing::write_file(at(".Demo.part2.mp4"), damaged);

  auto results = recovery::recover_interrupted(dir(), recovery::find_interrupted(dir()).at(0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, at("Demo.mp4"));
  EXPECT_NEAR(seconds_of(at("Demo.mp4")), 3.0, 0.1) << "one second of each segment";
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"Demo part 2.mp4", "Demo.mp4"}));
  EXPECT_EQ(testing::read_file(at("Demo part 2.mp4")), damaged) << "kept as it was";
  auto kept = logs.find("segment only partly joined; set aside beside the recording");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].level, log::Level::warn);
  EXPECT_EQ(kept[0].field("path"), at("Demo part 2.mp4").string());
  EXPECT_EQ(kept[0].field("recording"), at("Demo.mp4").string());
}

// The program ended while a recovery joined: its claimed name is still empty and the join's temporary
// file lies hidden beside it. The next recovery brings the recording back under the next name and
// removes both; files it did not make stay.
TEST_F(RecoverFiles, ARecoveryCutShortDuringItsJoinLeavesNoEmptyOrHiddenFileAfterTheNext) {
  write_segment(at(".Demo.part1.mp4"), segment(30, 60));
  write_segment(at(".Demo.part2.mp4"), segment(30, 120));
  testing::write_file(at("Demo.mp4"), "");
  testing::write_file(at(".Demo.mp4.Ab3xZ9.tmp"), std::string(8192, 't'));
  testing::write_file(at(".Demo.mp4.notes"), "mine");
  testing::write_file(at(".Other.mp4.Ab3xZ9.tmp"), "not this recording's");

  auto results = recovery::recover_interrupted(dir(), recovery::find_interrupted(dir()).at(0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, at("Demo (recovered).mp4"));
  EXPECT_NEAR(seconds_of(results[0].path), 2.0, 0.1);
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{".Demo.mp4.notes", ".Other.mp4.Ab3xZ9.tmp", "Demo (recovered).mp4"}));
  EXPECT_EQ(logs.find("empty file of an interrupted recovery removed").size(), 1u);
  EXPECT_EQ(logs.find("temporary file of an interrupted recovery removed").size(), 1u);
}

TEST_F(RecoverFiles, SymlinkNamedLikeASegmentIsLeftAlone) {
  testing::TempDir elsewhere;
  const fs::path target = write_segment(elsewhere / "take.mp4", segment(30, 60));
  fs::create_symlink(target, at(".Demo.part1.mp4"));

  EXPECT_TRUE(recovery::find_interrupted(dir()).empty());
  EXPECT_TRUE(fs::is_symlink(at(".Demo.part1.mp4")));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{".Demo.part1.mp4"});
}

}  // namespace
}  // namespace klavora::recoverytest
