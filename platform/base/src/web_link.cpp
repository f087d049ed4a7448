#include "klavora/base/web_link.h"

#include <cctype>

namespace klavora {
namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool is_web_link(std::string_view url) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  std::string_view rest;
  if (starts_with_ascii_nocase(url, "https://")) rest = url.substr(8);
  else if (starts_with_ascii_nocase(url, "http://")) rest = url.substr(7);
  else return false;
  // The authority ends at the first "/", "?" or "#"; its host part (after any user info, before any
  // port) must not be empty.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    return true;
  }
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

}  // namespace klavora
