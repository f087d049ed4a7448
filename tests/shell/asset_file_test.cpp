// Opening local files for the "asset" scheme: only regular files inside the scope, a FIFO refused at
// once instead of waiting for a writer, and a symbolic link swapped in after the scope check refused
// instead of followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "asset_file.h"
#include "klavora/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using klavora::shell::AssetAllowed;
using klavora::shell::open_asset_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

constexpr char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

struct AssetFileTest : ::testing::Test {
  TempDir dir;
  fs::path scope() { return fs::canonical(dir.path()) / "Pictures"; }
  fs::path outside() { return fs::canonical(dir.path()) / "secret"; }
  void SetUp() override {
    fs::create_directories(scope() / "Klavora");
    write_file(scope() / "Klavora" / "shot.png", std::string(kPng, sizeof kPng - 1));
    write_file(outside(), "the secret");
  }
  AssetAllowed inside_scope(std::function<void()> after_check = nullptr) {
    return [root = scope(), after_check](const fs::path& p) {
      auto rel = p.lexically_relative(root);
      bool inside = !rel.empty() && *rel.begin() != "..";
      if (inside && after_check) after_check();
      return inside;
    };
  }
  // Opens on another thread, so a call that hangs fails the test instead of stopping it.
  klavora::Result<klavora::shell::AssetFile> open(const fs::path& p, const AssetAllowed& allowed) {
    auto pending = std::async(std::launch::async, [&] { return open_asset_file(p.string(), allowed); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "opening " << p << " blocked";
      std::abort();  // the thread cannot be taken back
    }
    return pending.get();
  }
  static std::string content(const klavora::shell::AssetFile& f) {
    std::string out(f.size(), '\0');
    EXPECT_EQ(::pread(f.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }
};

}  // namespace

TEST_F(AssetFileTest, ARegularFileInsideTheScopeOpensWithItsType) {
  auto f = open(scope() / "Klavora" / "shot.png", inside_scope());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->size(), sizeof kPng - 1);
  EXPECT_EQ(f->content_type(), "image/png");
  EXPECT_EQ(content(*f), std::string(kPng, sizeof kPng - 1));
}

TEST_F(AssetFileTest, WhatIsNotARegularFileInsideTheScopeIsRefused) {
  ASSERT_EQ(::mkfifo((scope() / "Klavora" / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink(outside(), scope() / "Klavora" / "link.png");
  struct Case {
    fs::path path;
    const char* error;
  } cases[] = {
      {scope() / "Klavora" / "pipe.png", "not a regular file"},  // no writer: must not wait for one
      {scope() / "Klavora", "not a regular file"},
      {scope() / "Klavora" / "missing.png", "not found"},
      {outside(), "outside the allowed scope"},
      {scope() / "Klavora" / "link.png", "outside the allowed scope"},  // resolved before the check
      {scope() / "Klavora" / ".." / ".." / "secret", "outside the allowed scope"},
  };
  for (const auto& c : cases) {
    auto f = open(c.path, inside_scope());
    ASSERT_FALSE(f) << c.path;
    EXPECT_EQ(f.error(), c.error) << c.path;
  }
}

TEST_F(AssetFileTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const fs::path shot = scope() / "Klavora" / "shot.png";
  // The file itself becomes a link to a file outside the scope.
  auto swap_file = [&] {
    fs::create_symlink(outside(), scope() / "Klavora" / "tmp-link");
    fs::rename(scope() / "Klavora" / "tmp-link", shot);
  };
  auto f = open(shot, inside_scope(swap_file));
  ASSERT_FALSE(f) << "read " << content(*f);
  EXPECT_EQ(f.error(), "changed while it was opened");

  // A folder on the way becomes a link to a folder outside that holds a file of the same name.
  fs::remove(shot);
  write_file(shot, "inside");
  fs::create_directories(dir.path() / "elsewhere");
  write_file(dir.path() / "elsewhere" / "shot.png", "outside");
  auto swap_folder = [&] {
    fs::rename(scope() / "Klavora", scope() / "Klavora-old");
    fs::create_directory_symlink(fs::canonical(dir.path()) / "elsewhere", scope() / "Klavora");
  };
  f = open(shot, inside_scope(swap_folder));
  ASSERT_FALSE(f) << "read " << content(*f);
  EXPECT_EQ(f.error(), "changed while it was opened");
}
