// Renaming a capture's file: the name rules and a rename that never replaces another file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "klavora/base/json.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/base/no_replace.h"
#include "library/rename.h"

namespace fs = std::filesystem;
using namespace klavora::app::library;
using klavora::files::rename_no_replace;
using klavora::files::RenameFailure;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

namespace {
// n counts copies of s, not bytes: repeat("é", 300) is 600 bytes long, because "é" takes two bytes
// in UTF-8. The length tests below depend on that difference. Zero or a negative n gives an empty
// string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

TEST(RenamePlan, NameRules) {
  // One table serves successes and refusals. The loop picks the comparison from what plan_rename
  // returned, so a case that wrongly succeeds or fails still shows up: an error text never equals
  // the expected file name, nor the other way round.
  struct Case {
    const char* name;
    fs::path current;
    std::string typed;
    std::string expected;  // the new file name, or the error text
  };
  const fs::path mp4 = "/home/ana/Videos/Klavora/Recording 2026-03-07 at 09.05.02.mp4";
  // White space inside the name is not collapsed: " a / b " loses its outer spaces and the slash,
  // which leaves the two inner spaces in "a  b.mp4". In the controls case the explicit length 10
  // keeps the embedded NUL in the string (U+0085 is two bytes), and the literal is split so that
  // the letters c and d are not read as part of the hex escapes before them.
  const std::vector<Case> cases = {
      {"separators removed, extension added", mp4, "a/b:c\\d", "abcd.mp4"},
      {"trimmed", mp4, " \t Weekly sync \n", "Weekly sync.mp4"},
      {"white space next to a removed character stays", mp4, " a / b ", "a  b.mp4"},
      {"own extension in another case kept", mp4, "clip.MP4", "clip.MP4"},
      {"other extension gets the file's added", mp4, "clip.mov", "clip.mov.mp4"},
      {"file's extension keeps its letters", "/v/Shot.PNG", "clip", "clip.PNG"},
      {"file without extension", "/v/notes", "clip.mov", "clip.mov"},
      {"hidden-style file has no extension", "/v/.profile", "clip", "clip"},
      {"non-ASCII kept", mp4, "Überblick – 日本", "Überblick – 日本.mp4"},
      {"NUL and controls removed", mp4,
       std::string("a\0b\x01"
                   "c\x7f"
                   "d\u0085e",
                   10),
       "abcde.mp4"},
      {"leading dots removed", mp4, "..hidden", "hidden.mp4"},
      {"invalid UTF-8 replaced", mp4, "caf\xe9", "caf\uFFFD.mp4"},
      {"only white space", mp4, "   \t", "a name is needed"},
      {"only removed characters", mp4, "/:\\", "a name is needed"},
      {"only dots", mp4, "..", "a name is needed"},
      {"only controls", mp4, "\x01\x02", "a name is needed"},
      {"no folder", "clip.mp4", "other", "capture has no folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_rename(c.current, c.typed);
    if (plan) {
      EXPECT_EQ(plan->new_file_name, c.expected);
      // The new path must be a sibling of the current file, whatever separators or dots were
      // typed.
      EXPECT_EQ(plan->new_path, c.current.parent_path() / c.expected);
      EXPECT_FALSE(plan->unchanged);
    } else {
      EXPECT_EQ(plan.error(), c.expected);
    }
  }
}

// The limit is 255 bytes for the whole name, extension included. With ".mp4" 251 bytes remain for
// the stem: 125 two-byte characters use 250, and one more would make 256 in total, so the result
// stops at 254.
TEST(RenamePlan, LongNamesAreCutToTheFileNameLimitKeepingTheExtension) {
  const fs::path mp4 = "/v/clip.mp4";
  auto added = plan_rename(mp4, repeat("é", 300));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->new_file_name, repeat("é", 125) + ".mp4");  // 254 bytes: no half character

  // The typed ".MP4" already counts as the file's extension, so it is kept as typed and the cut
  // falls on the stem: 251 + 4 = 255 bytes.
  auto typed = plan_rename(mp4, repeat("x", 300) + ".MP4");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->new_file_name, repeat("x", 251) + ".MP4");

  // Without an extension the stem may use the full limit: 85 three-byte characters are exactly 255
  // bytes.
  auto no_ext = plan_rename("/v/notes", repeat("日", 100));
  ASSERT_TRUE(no_ext);
  EXPECT_EQ(no_ext->new_file_name, repeat("日", 85));
  EXPECT_TRUE(klavora::json::is_valid_utf8(no_ext->new_file_name));
}

// The comparison is made on the finished name, after trimming and adding the extension, so "  Demo
// " becomes "Demo.mp4" and matches. It is case-sensitive: "demo" gives "demo.mp4", which is a real
// rename.
TEST(RenamePlan, SameNameIsUnchanged) {
  auto plan = plan_rename("/v/Demo.mp4", "  Demo ");
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->unchanged);
  EXPECT_TRUE(plan_rename("/v/Demo.mp4", "Demo.mp4")->unchanged);
  EXPECT_FALSE(plan_rename("/v/Demo.mp4", "demo")->unchanged);
}

TEST(RenameFile, MovesTheFileInItsFolder) {
  TempDir dir;
  const fs::path clip = dir / "Recording 2026-03-07 at 09.05.02.mp4";
  write_file(clip, "frames");
  // Plans and renames in one call. The returned plan is how the caller learns the cleaned-up name
  // the file now has.
  auto plan = rename_capture_file(clip, "a/b:c\\d");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->new_path, dir / "abcd.mp4");
  EXPECT_EQ(read_file(dir / "abcd.mp4"), "frames");
  EXPECT_FALSE(fs::exists(clip));

  // Same name again: nothing to do, the file stays.
  auto same = rename_capture_file(dir / "abcd.mp4", "abcd");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->unchanged);
  EXPECT_EQ(read_file(dir / "abcd.mp4"), "frames");
}

TEST(RenameFile, NeverReplacesAnotherFile) {
  TempDir dir;
  // The two files hold different text, so reading them back shows which content sits under which
  // name after the refusal.
  write_file(dir / "clip.mp4", "mine");
  write_file(dir / "other.mp4", "someone else's");

  auto taken = rename_capture_file(dir / "clip.mp4", "other");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "a file with that name already exists");
  EXPECT_EQ(read_file(dir / "clip.mp4"), "mine");
  EXPECT_EQ(read_file(dir / "other.mp4"), "someone else's");

  // A name taken after the plan was made (here by a link that points nowhere, which a metadata check
  // does not see) is refused by the rename itself.
  auto plan = plan_rename(dir / "clip.mp4", "late");
  ASSERT_TRUE(plan);
  // fs::exists follows links and would report this name as free, yet the directory entry is taken
  // and a plain rename would overwrite it.
  fs::create_symlink(dir / "nowhere", dir / "late.mp4");
  auto late = apply_rename(dir / "clip.mp4", *plan);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "a file with that name already exists");
  // is_symlink looks at the link itself. fs::exists would be false here even with the link
  // untouched, since its target does not exist.
  EXPECT_TRUE(fs::is_symlink(dir / "late.mp4"));
  EXPECT_EQ(read_file(dir / "clip.mp4"), "mine");

  // The source gone: the file system's own text.
  auto gone = rename_capture_file(dir / "gone.mp4", "fresh");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory");
}

TEST(RenameFile, NoReplaceTellsATakenNameApart) {
  TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  auto r = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RenameFailure::target_exists);
  EXPECT_EQ(read_file(dir / "b"), "b");
  // The same source works with a free target, which also shows that the refused call above left
  // "a" in place.
  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_EQ(read_file(dir / "c"), "a");
  // "a" has moved to "c" by now, so this fails for lack of a source. It must not be reported as a
  // taken name, or a caller would blame the wrong file.
  auto missing = rename_no_replace(dir / "a", dir / "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RenameFailure::other);
}
