// New capture names, generated-name recognition, capture folders and free names.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <string>

#include "klavora/base/json.h"
#include "klavora/testing/log_capture.h"
#include "klavora/testing/temp_dir.h"
#include "library/capture_dirs.h"
#include "library/file_names.h"
#include "library_test_support.h"

namespace fs = std::filesystem;
using namespace klavora::app::library;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

namespace {

// Fixed local time, 7 March 2026 at 09:05:02, so the expected names can be written out. tm_year
// counts from 1900 and tm_mon from 0, which makes 2 March. The single-digit parts show that the
// names pad with zeros.
std::tm at_09_05_02() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 2;
  return t;
}

// Repeats whole strings, not bytes: repeat("é", 70) is 70 characters in 140 bytes. A count of zero
// gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(CaptureFileName, NamesFromLabels) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    // The part expected before the time stamp; the loop adds the stamp and the extension.
    std::string base;
  };
  const std::string letters80 = repeat("a", 80);
  // A forbidden or control character counts as a space, runs of spaces become one, and the ends
  // are trimmed. The cut to 60 characters comes after the trim, so 59 letters and " tail" keep
  // their 60th character, a space. The control-character label is built from pieces because a hex
  // escape would swallow a following letter such as b.
  const std::vector<Case> cases = {
      {"no label", std::nullopt, "Recording"},
      {"empty label", "", "Recording"},
      {"spaces only", "   ", "Recording"},
      {"removed characters only", "//::\\", "Recording"},
      {"colon and question mark become spaces, runs collapse", "  My: demo?  ", "My demo"},
      {"all nine forbidden characters", "a/b\\c:d*e?f\"g<h>i|j", "a b c d e f g h i j"},
      {"line break and tab", "left\nright\tend", "left right end"},
      {"C0 and C1 controls", std::string("a\x01") + "b\x7f" + "c\u0085d\u009be", "a b c d e"},
      {"NUL inside", std::string("a\0b", 3), "a b"},
      {"Unicode white space", "a\u00a0\u2003b\u3000", "a b"},
      {"non-ASCII stays", "Café – Überblick 日本", "Café – Überblick 日本"},
      {"window label", "Firefox - Release notes", "Firefox - Release notes"},
      {"80 letters keep 60", letters80, repeat("a", 60)},
      {"60th character a space stays", repeat("b", 59) + " tail", repeat("b", 59) + " "},
      {"60 characters, not bytes", repeat("é", 70), repeat("é", 60)},
      {"leading dots would hide the file", ".bashrc - vim", "bashrc - vim"},
      {"only dots", "...", "Recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent label stays distinct from an empty one up to the call, so both inputs are tried.
    // The view points into the case, which outlives it.
    std::optional<std::string_view> label;
    if (c.label) label = *c.label;
    EXPECT_EQ(capture_file_name("Recording", label, "mp4", at_09_05_02()), c.base + " 2026-03-07 at 09.05.02.mp4");
  }
  EXPECT_EQ(capture_file_name("Screenshot", std::nullopt, "png", at_09_05_02()),
            "Screenshot 2026-03-07 at 09.05.02.png");
}

TEST(CaptureFileName, WideLabelStillFitsTheFileNameLimit) {
  // 60 four-byte characters would make a 267-byte name.
  std::string name = capture_file_name("Recording", repeat("😀", 60), "mp4", at_09_05_02());
  // The stamp and ".mp4" take 27 bytes, which leaves 255 - 27 = 228 for the label, or 57
  // characters of four bytes. With the checks below this fixes the whole name at exactly 255
  // bytes.
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(klavora::json::is_valid_utf8(name));
  EXPECT_TRUE(name.starts_with(repeat("😀", 57)));
  EXPECT_TRUE(name.ends_with(" 2026-03-07 at 09.05.02.mp4"));
}

// Without a time argument the clock is used, so the exact name is unknown and only its shape can
// be checked.
TEST(CaptureFileName, CurrentTimeHasTheGeneratedShape) {
  EXPECT_TRUE(has_default_title(capture_file_name("Recording", std::nullopt, "mp4")));
  EXPECT_TRUE(has_default_title(capture_file_name("Screenshot", std::nullopt, "png")));
}

// The check is on shape: a case-sensitive first word, digit groups of fixed width and, if present,
// a known lower-case extension. Digits are not checked as a date, so 9999-99-99 passes. A name
// with " (2)" does not count as generated.
TEST(CaptureFileName, RecognisesGeneratedNames) {
  struct Case {
    const char* name;
    bool generated;
  };
  const Case cases[] = {
      {"Recording 2026-03-07 at 09.05.02.mp4", true},
      {"Recording 2026-03-07 at 09.05.02", true},
      {"Screenshot 2026-03-07 at 09.05.02.jpeg", true},
      {"Screenshot 2026-03-07 at 09.05.02.png", true},
      {"Recording 2026-03-07 at 09.05.02.mov", true},
      {"Recording 2026-03-07 at 09.05.02.m4v", true},
      {"Screenshot 2026-03-07 at 09.05.02.jpg", true},
      {"Recording 9999-99-99 at 99.99.99.mp4", true},
      {"Screenshot 2026-03-07 at 09.05.02 (2).png", false},
      {"recording 2026-03-07 at 09.05.02.mp4", false},
      {"Recording 2026-3-07 at 09.05.02.mp4", false},
      {"Demo 2026-03-07 at 09.05.02.mp4", false},
      {"Recording 9999-99-99 at 99.99.99.MP4", false},
      {"Recording 2026-03-07 at 09.05.02.webm", false},
      {"Recording 2026-03-07 09.05.02.mp4", false},
      {"Recording 2026-03-07 at 09.05", false},
      {"Recording 2026-03-07-01 at 09.05.02", false},
      {"Recording 2026-03-0x at 09.05.02", false},
      {"Recording ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_default_title(c.name), c.generated) << c.name;
}

TEST(CaptureDirs, DefaultsAndSettingsOverride) {
  // No folder and an empty path both lead to the named folder under home. "Klavora" is added in
  // either case, as it is to a folder the desktop supplies.
  EXPECT_EQ(default_capture_dir(std::nullopt, "/home/ana", "Videos"), fs::path("/home/ana/Videos/Klavora"));
  EXPECT_EQ(default_capture_dir(fs::path(), "/home/ana", "Pictures"), fs::path("/home/ana/Pictures/Klavora"));
  EXPECT_EQ(default_capture_dir(fs::path("/home/ana/Filme"), "/home/ana", "Videos"),
            fs::path("/home/ana/Filme/Klavora"));
  // A chosen folder is used as it is, existing or not.
  EXPECT_EQ(capture_dir(fs::path("/mnt/gone/clips"), "/home/ana/Videos/Klavora"), fs::path("/mnt/gone/clips"));
  // With nothing chosen the default comes back unchanged; it already ends in Klavora.
  EXPECT_EQ(capture_dir(std::nullopt, "/home/ana/Videos/Klavora"), fs::path("/home/ana/Videos/Klavora"));
}

TEST(CaptureDirs, UserFoldersComeFromTheDesktopElseHome) {
  auto& home = klavora::testing::shared_home();
  const fs::path dirs_file = home.config_home() / "user-dirs.dirs";
  // The home is shared between tests, so the file may or may not be there; fs::remove accepts
  // both. GLib caches the special folders, so every change to this file needs the reload that
  // follows it.
  fs::remove(dirs_file);
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(default_movies_dir(), home.home() / "Videos/Klavora");
  EXPECT_EQ(default_pictures_dir(), home.home() / "Pictures/Klavora");

  // Only the videos entry is set, so pictures must still fall back to home: the two folders are
  // looked up independently.
  write_file(dirs_file, "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(default_movies_dir(), home.home() / "Filme/Klavora");
  EXPECT_EQ(default_pictures_dir(), home.home() / "Pictures/Klavora");
  // Puts the shared home and GLib's cache back, or later tests would see Filme.
  fs::remove(dirs_file);
  g_reload_user_special_dirs_cache();
}

// A Videos or Pictures folder whose name is not valid UTF-8 (user-dirs.dirs written by a desktop in
// another encoding) is not used: the captures go to ~/Videos/Klavora and ~/Pictures/Klavora, and the
// log says why, as for a chosen folder.
TEST(CaptureDirs, AUserFolderWhoseNameIsNotUtf8FallsBackToTheHomeFolder) {
  auto& home = klavora::testing::shared_home();
  const fs::path dirs_file = home.config_home() / "user-dirs.dirs";
  // The byte e9 followed by a plain letter is not valid UTF-8, and ff cannot occur in UTF-8 at
  // all.
  write_file(dirs_file, "XDG_VIDEOS_DIR=\"$HOME/Vid\xe9os\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\xff\"\n");
  g_reload_user_special_dirs_cache();
  LogCapture log;
  EXPECT_EQ(default_movies_dir(), home.home() / "Videos/Klavora");
  EXPECT_EQ(default_pictures_dir(), home.home() / "Pictures/Klavora");
  auto warned = log.find(Level::warn, "default capture folder cannot be used");
  // One warning for each folder, in the order of the two calls above. The ASSERT protects the
  // indexing below.
  ASSERT_EQ(warned.size(), 2u);
  // The log shows the bad byte as U+FFFD, whose UTF-8 form is ef bf bd, so the logged text is
  // itself valid.
  EXPECT_EQ(warned[0].field("folder"), (home.home() / "Vid\xef\xbf\xbdos").string());
  EXPECT_EQ(warned[0].field("reason"), "name is not valid UTF-8");
  EXPECT_EQ(warned[0].field("using"), (home.home() / "Videos/Klavora").string());
  EXPECT_EQ(warned[1].field("using"), (home.home() / "Pictures/Klavora").string());
  fs::remove(dirs_file);
  g_reload_user_special_dirs_cache();
}

TEST(ReserveCapturePath, TwoCapturesInOneSecondGetTwoFiles) {
  TempDir dir;
  const std::string name = capture_file_name("Screenshot", std::nullopt, "png", at_09_05_02());
  auto first = reserve_capture_path(dir.path(), name);
  // The same second gives the same name. The first call has already created its file, and that is
  // what makes this one move on to " (2)".
  auto second = reserve_capture_path(dir.path(), capture_file_name("Screenshot", std::nullopt, "png", at_09_05_02()));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, dir / "Screenshot 2026-03-07 at 09.05.02.png");
  EXPECT_EQ(*second, dir / "Screenshot 2026-03-07 at 09.05.02 (2).png");
  // Nothing has been written yet: reserving a path creates the file, which holds the name until
  // the capture is saved.
  EXPECT_TRUE(fs::is_regular_file(*first));
  EXPECT_TRUE(fs::is_regular_file(*second));
}

TEST(ReserveCapturePath, NeverOverwritesAFileThatIsThere) {
  TempDir dir;
  write_file(dir / "Demo.mp4", "the user's film");
  write_file(dir / "Demo (2).mp4", "another");
  auto reserved = reserve_capture_path(dir.path(), "Demo.mp4");
  ASSERT_TRUE(reserved);
  // Numbering starts at 2 and goes on to the first free number, here 3.
  EXPECT_EQ(*reserved, dir / "Demo (3).mp4");
  EXPECT_EQ(read_file(dir / "Demo.mp4"), "the user's film");
  EXPECT_EQ(read_file(dir / "Demo (2).mp4"), "another");

  // A name at the limit makes room for the suffix on a character boundary.
  const std::string long_name = repeat("é", 125) + "x.mp4";  // 255 bytes
  // The full 255 bytes are still accepted while the name is free.
  ASSERT_TRUE(reserve_capture_path(dir.path(), long_name));
  auto again = reserve_capture_path(dir.path(), long_name);
  ASSERT_TRUE(again) << again.error();
  const std::string got = again->filename().string();
  // The suffix " (2)" needs 4 bytes, so with ".mp4" the stem may have 247. That would split the
  // 124th "é", so the cut has to fall back to 123 of them, 246 bytes.
  EXPECT_LE(got.size(), 255u);
  EXPECT_TRUE(klavora::json::is_valid_utf8(got));
  EXPECT_TRUE(got.ends_with(" (2).mp4"));

  // A folder that does not exist is answered with an error.
  EXPECT_FALSE(reserve_capture_path(dir / "missing", "Demo.mp4"));
}
