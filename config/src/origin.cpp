#include "klavora/config/origin.h"

#include <regex>

#include "klavora/net/address_policy.h"

namespace klavora::config {

bool is_allowed_origin(const std::string& origin) {
  // scheme "://" host, an optional port, an optional final "/".
  static const std::regex form(R"(^(https?)://([^/\s]+?)(:\d{1,5})?/?$)");
  std::smatch parts;
  if (!std::regex_match(origin, parts, form)) return false;
  return net::is_allowed_address(parts[1].str(), parts[2].str());
}

}  // namespace klavora::config
