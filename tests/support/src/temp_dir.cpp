/*
 * Gives tests a scratch folder that is deleted afterwards, a home folder with the XDG variables
 * pointing into it, and whole-file reading and writing. TempHome changes the environment of the
 * whole process and puts the earlier values back when it is destroyed, so such objects must end in
 * the reverse order of their making.
 */
#include "klavora/testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace klavora::testing {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so it needs a string it can change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "klavora-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights to the folder, and deleting its contents needs
  // them. The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

struct TempHome::Saved {
  // No value means that the variable was not set, which is different from set but empty.
  std::map<std::string, std::optional<std::string>> vars;
};

static const char* kVars[] = {"HOME",           "XDG_DATA_HOME",  "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                              "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

TempHome::TempHome() : saved_(new Saved) {
  for (const char* v : kVars) {
    const char* cur = getenv(v);
    saved_->vars[v] = cur ? std::optional<std::string>(cur) : std::nullopt;
  }
  auto mk = [](const std::filesystem::path& p) { std::filesystem::create_directories(p); };
  mk(data_home());
  mk(state_home());
  mk(config_home());
  mk(home() / ".cache");
  mk(runtime_dir());
  // Replacing the mode, rather than adding to it, also removes what the umask left to group and
  // others.
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  setenv("XDG_STATE_HOME", state_home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
  setenv("XDG_CACHE_HOME", (home() / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
}

TempHome::~TempHome() {
  // Variables that were not set before are removed again, not left empty.
  for (auto& [k, v] : saved_->vars) {
    if (v) setenv(k.c_str(), v->c_str(), 1);
    else unsetenv(k.c_str());
  }
  delete saved_;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace klavora::testing
