// Content types of the files the front-end build produces, by extension. Shared by the packer
// (which stores each file's type in the table) and the library.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "klavora/web/assets.h"

namespace klavora::web {
namespace {

// Extensions are written in lower case without the dot, as the comparison needs. Keep the array
// size equal to the number of rows: a spare slot would hold an empty extension, which matches a
// name ending in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> k_types{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
}};

// Folds ASCII letters of the first argument only, so the second must already be lower case.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Cuts off directories first, so the dot in "/v1.2/readme" is not taken for an extension.
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot alone starts a hidden name, not an extension: ".json" gets the default type,
  // while "app.js.map" counts as "map".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const auto ext = name.substr(dot + 1);
  for (const auto& [known, type] : k_types) {
    if (equal_ignoring_case(ext, known)) return type;
  }
  return "application/octet-stream";
}

}  // namespace klavora::web
