#pragma once
// The deployment's service addresses, checked when the program is built and again when it starts.
#include <string>

namespace klavora::config {

// True when the address starts with a scheme and host that the program's address policy accepts
// (klavora/net/address_policy.h: https, or http to a loopback host: 127.0.0.0/8, localhost, [::1]),
// with an optional port, and the host ends there (nothing but "/", "?" or "#" may follow it).
bool has_allowed_base(const std::string& address);

// An origin: an allowed base and nothing after it but one final "/".
bool is_allowed_origin(const std::string& origin);

// A sign-in issuer: an allowed base followed by an optional path ("https://host/base/"); no white
// space, query or fragment.
bool is_allowed_issuer(const std::string& issuer);

}  // namespace klavora::config
