#pragma once
// Which local files the page may load through the "asset" scheme: thumbnails in the data folder's
// thumbs folder, and anything under the user's Pictures and Videos folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace klavora::config {

struct ScopeRoots {
  std::optional<std::filesystem::path> app_data;  // $APPDATA
  std::optional<std::filesystem::path> pictures;  // $PICTURE
  std::optional<std::filesystem::path> videos;    // $VIDEO
};

class AssetScope {
 public:
  // Each glob is "$VAR/sub/**" or "$VAR/sub/*"; a glob whose variable has no folder is dropped.
  AssetScope(const std::vector<std::string>& globs, const ScopeRoots& roots);

  // The requested path is made canonical (symlinks resolved, no "." or ".."); it must exist and lie
  // inside one of the roots (which are made canonical too). `*` globs allow direct children only.
  bool allows(const std::filesystem::path& requested) const;

 private:
  struct Entry {
    std::filesystem::path root;
    bool recursive;
  };
  std::vector<Entry> entries_;
};

}  // namespace klavora::config
