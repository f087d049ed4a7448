#pragma once
// Which server addresses the program talks to: https to any host, plain http only to this machine
// (local test servers). The one place this rule lives: the HTTPS client, sign-in, analytics and the
// build-time configuration all ask here.
#include <string_view>

namespace klavora::net {

// 127.0.0.0/8 (also as an IPv4-mapped IPv6 address), ::1 and "localhost" (any letter case, with or
// without the final dot). IPv6 hosts may be bracketed and carry a zone ("[::1%lo]").
bool is_loopback_host(std::string_view host);

// "https" to any host, or "http" to a loopback host; the scheme in any letter case.
bool is_allowed_address(std::string_view scheme, std::string_view host);

}  // namespace klavora::net
