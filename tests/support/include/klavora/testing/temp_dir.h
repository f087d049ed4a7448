#pragma once
// Real files in a temporary folder, removed when the object goes.
#include <filesystem>
#include <string>

namespace klavora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A temporary HOME: sets HOME and the XDG folders (data, state, config, cache, runtime) inside it for
// this process, and restores the old values when it goes.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_home() const { return dir_.path() / ".local/share"; }
  std::filesystem::path state_home() const { return dir_.path() / ".local/state"; }
  std::filesystem::path config_home() const { return dir_.path() / ".config"; }
  std::filesystem::path runtime_dir() const { return dir_.path() / "run"; }

 private:
  TempDir dir_;
  struct Saved;
  Saved* saved_;
};

// Writes a whole file (test fixture helper); creates parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace klavora::testing
