#include "klavora/net/address_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace klavora::net {
namespace {

bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  if (equals_ci(host, "localhost") || equals_ci(host, "localhost.")) return true;
  // inet_pton needs a terminated string, which a string_view doesn't promise.
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool is_allowed_address(std::string_view scheme, std::string_view host) {
  if (host.empty()) return false;
  if (equals_ci(scheme, "https")) return true;
  return equals_ci(scheme, "http") && is_loopback_host(host);
}

}  // namespace klavora::net
