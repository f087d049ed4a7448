#pragma once
#include <string>

namespace klavora::auth {

// The sign-in configuration of this build.
struct Config {
  // Base URL of the sign-in service: https, or http to a loopback host (local test servers only).
  // Trailing "/" characters are ignored.
  std::string issuer;
  // The application's public OAuth client id; empty means this build has no sign-in client.
  std::string client_id;
};

}  // namespace klavora::auth
