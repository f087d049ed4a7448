/*
 * Turns the scope globs into folder entries once, then tests a requested path by resolving it and
 * the entry's folder with realpath and comparing them component by component. The constructor does
 * no file system lookups, so an entry can name a folder that is not there yet. A path that matches
 * no entry is refused.
 */
#include "klavora/config/asset_scope.h"

#include <climits>
#include <cstdlib>

namespace klavora::config {
namespace {

std::optional<std::filesystem::path> real(const std::filesystem::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::filesystem::path(buf);
}

}  // namespace

AssetScope::AssetScope(const std::vector<std::string>& globs, const ScopeRoots& roots) {
  for (const auto& g : globs) {
    auto slash = g.find('/');
    if (g.empty() || g[0] != '$' || slash == std::string::npos) continue;
    std::string var = g.substr(1, slash - 1);
    std::string rest = g.substr(slash + 1);
    const std::optional<std::filesystem::path>* base = nullptr;
    if (var == "APPDATA") base = &roots.app_data;
    else if (var == "PICTURE") base = &roots.pictures;
    else if (var == "VIDEO") base = &roots.videos;
    if (!base || !*base || (*base)->empty() || !(*base)->is_absolute()) continue;
    bool recursive;
    if (rest == "**" || (rest.size() > 3 && rest.ends_with("/**"))) {
      recursive = true;
      rest = rest.size() == 2 ? "" : rest.substr(0, rest.size() - 3);
    } else if (rest == "*" || (rest.size() > 2 && rest.ends_with("/*"))) {
      recursive = false;
      rest = rest.size() == 1 ? "" : rest.substr(0, rest.size() - 2);
    } else {
      continue;
    }
    if (rest.find("..") != std::string::npos || rest.find('*') != std::string::npos) continue;
    entries_.push_back({rest.empty() ? **base : **base / rest, recursive});
  }
}

bool AssetScope::allows(const std::filesystem::path& requested) const {
  if (!requested.is_absolute()) return false;
  auto file = real(requested);
  if (!file) return false;
  for (const auto& e : entries_) {
    auto root = real(e.root);  // resolved at each request: the folder may appear later
    if (!root) continue;
    // With root /d/thumbs, /d/thumbs/a/b.jpg gives "a/b.jpg", two components, so it needs a
    // recursive entry; /d/thumbs2/a.jpg gives "../thumbs2/a.jpg" and is refused, although a plain
    // string prefix test would accept it.
    auto rel = file->lexically_relative(*root);
    if (rel.empty() || rel == ".") continue;
    auto first = *rel.begin();
    if (first == "..") continue;
    if (!e.recursive && std::distance(rel.begin(), rel.end()) != 1) continue;
    return true;
  }
  return false;
}

}  // namespace klavora::config
