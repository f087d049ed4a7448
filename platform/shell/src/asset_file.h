#pragma once
// Opening a local file for the "asset" scheme: the requested path is resolved once, checked against
// the asset scope, and the resolved path is opened without following any symbolic link, so a link
// swapped in after the check is refused instead of followed. Only regular files are served: a FIFO or
// a device would block the reader. Runs on any thread; it never waits on a writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "klavora/base/result.h"

namespace klavora::shell {

class AssetFile {
 public:
  AssetFile(int fd, std::uint64_t size, std::string content_type)
      : fd_(fd), size_(size), content_type_(std::move(content_type)) {}
  ~AssetFile();
  AssetFile(AssetFile&& other) noexcept;
  AssetFile& operator=(AssetFile&& other) noexcept;
  AssetFile(const AssetFile&) = delete;

  int fd() const { return fd_; }
  // Hands the descriptor over (the caller closes it).
  int release();
  std::uint64_t size() const { return size_; }
  const std::string& content_type() const { return content_type_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string content_type_;
};

using AssetAllowed = std::function<bool(const std::filesystem::path&)>;

// `requested` is an absolute path. Errors: "outside the allowed scope", "not found", "not a regular
// file", or "changed while it was opened" (a component became a symbolic link).
Result<AssetFile> open_asset_file(const std::string& requested, const AssetAllowed& allowed);

}  // namespace klavora::shell
