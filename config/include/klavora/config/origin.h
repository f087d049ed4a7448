#pragma once
// The deployment's service addresses, checked when the program is built and again when it starts.
#include <string>

namespace klavora::config {

// An origin ("scheme://host[:port]", a final "/" allowed, nothing after it) that the program's
// address policy accepts (klavora/net/address_policy.h): https, or http to a loopback host
// (127.0.0.0/8, localhost, [::1]).
bool is_allowed_origin(const std::string& origin);

}  // namespace klavora::config
