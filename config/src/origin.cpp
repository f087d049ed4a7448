#include "klavora/config/origin.h"

#include <optional>
#include <regex>

#include "klavora/net/address_policy.h"

namespace klavora::config {
namespace {

// What follows the scheme, host and port of `address`, when the policy accepts that scheme and host.
std::optional<std::string> after_allowed_base(const std::string& address) {
  // scheme "://" host (a bracketed IPv6 address or a name without ":"), an optional port, the rest.
  static const std::regex form(R"(^([A-Za-z][A-Za-z0-9+.-]*)://(\[[^\]\s/]*\]|[^/\s?#:\[\]@]+)(:\d{1,5})?(.*)$)");
  std::smatch parts;
  if (!std::regex_match(address, parts, form)) return std::nullopt;
  if (!net::is_allowed_address(parts[1].str(), parts[2].str())) return std::nullopt;
  std::string rest = parts[4].str();
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  return rest;
}

}  // namespace

bool has_allowed_base(const std::string& address) { return after_allowed_base(address).has_value(); }

bool is_allowed_origin(const std::string& origin) {
  auto rest = after_allowed_base(origin);
  return rest && (rest->empty() || *rest == "/");
}

bool is_allowed_issuer(const std::string& issuer) {
  static const std::regex path(R"(^(/[^\s?#]*)?$)");
  auto rest = after_allowed_base(issuer);
  return rest && std::regex_match(*rest, path);
}

}  // namespace klavora::config
