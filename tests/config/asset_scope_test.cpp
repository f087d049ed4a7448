/*
 * Checks which files the asset scope serves, using real files and symbolic links in a temporary
 * folder. The fixture lays out the three root folders plus a file outside them before each test,
 * and the tests then build scopes from the same globs with different roots. Both served and
 * refused paths are asked, so a scope that refuses everything fails too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "klavora/config/asset_scope.h"
#include "klavora/testing/temp_dir.h"

namespace fs = std::filesystem;
using klavora::config::AssetScope;
using klavora::config::ScopeRoots;
using klavora::testing::TempDir;
using klavora::testing::write_file;

namespace {

const std::vector<std::string> kGlobs = {"$APPDATA/thumbs/**", "$APPDATA/thumbs/*", "$PICTURE/**", "$VIDEO/**"};

struct ScopeFixture : ::testing::Test {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  TempDir dir;
  fs::path data = dir / "data";
  fs::path pictures = dir / "Pictures";
  fs::path videos = dir / "Videos";
  void SetUp() override {
    write_file(data / "thumbs" / "a.jpg", "jpg");
    write_file(data / "settings.json", "{}");
    write_file(pictures / "Klavora" / "shot.png", "png");
    write_file(videos / "Klavora" / "2026" / "12" / "deep" / "clip.mp4", "mp4");
    // This file exists, so a refusal of it comes from the scope and not from a missing file.
    write_file(dir / "secret.txt", "secret");
    fs::create_symlink(dir / "secret.txt", videos / "link-out.txt");
    // Points at the folder that holds all the roots, so "dir-out/secret.txt" looks as if it were
    // under Pictures but resolves to the file outside.
    fs::create_symlink(dir.path(), pictures / "dir-out");
  }
};

}  // namespace

TEST_F(ScopeFixture, ServesInsideTheScopeAndRefusesEverythingElse) {
  AssetScope scope(kGlobs, ScopeRoots{data, pictures, videos});
  struct Case {
    fs::path path;
    bool served;
  } cases[] = {
      {data / "thumbs/a.jpg", true},
      {pictures / "Klavora/shot.png", true},
      {videos / "Klavora/2026/12/deep/clip.mp4", true},             // several folders deep
      {videos / "Klavora/../Klavora/2026/12/deep/clip.mp4", true},  // ".." that stays inside
      {data / "settings.json", false},                              // data folder, outside thumbs
      {data / "thumbs/../settings.json", false},                    // ".." out of the scope
      {videos / "link-out.txt", false},                             // symlink out of the scope
      {pictures / "dir-out/secret.txt", false},                     // folder symlink out of the scope
      {dir / "secret.txt", false},                                  // outside
      {videos / "missing.mp4", false},                              // missing file
      {"relative/clip.mp4", false},
      {videos, false},  // the root itself
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.served) << c.path;
}

TEST_F(ScopeFixture, AnUnresolvedFolderNeverWidensTheScope) {
  // No Videos folder known: the "$VIDEO/**" glob is dropped, not turned into "/**".
  AssetScope scope(kGlobs, ScopeRoots{data, pictures, std::nullopt});
  EXPECT_FALSE(scope.allows(videos / "Klavora/2026/12/deep/clip.mp4"));
  EXPECT_FALSE(scope.allows(dir / "secret.txt"));
  // An empty or relative root must be dropped like an unknown one. The data root is still good,
  // and the last check shows its globs keep working.
  AssetScope empty_root(kGlobs, ScopeRoots{data, fs::path(), fs::path("relative")});
  EXPECT_FALSE(empty_root.allows(dir / "secret.txt"));
  EXPECT_TRUE(empty_root.allows(data / "thumbs/a.jpg"));
}
