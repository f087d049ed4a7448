// The program's one address policy, as the HTTPS client applies it to a URL: https to any host, plain
// http only to this machine. Sign-in, analytics, the service client and the build-time configuration
// all use this rule, so it is checked here once.
#include <gtest/gtest.h>

#include "klavora/net/address_policy.h"
#include "klavora/net/http.h"

namespace klavora::net {
namespace {

TEST(AddressPolicy, HttpsAnywhereAndPlainHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      // https to any host, scheme in any letter case
      {"https://example.com/v1/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"https://10.0.0.1:8443/token", true},
      // http to 127.0.0.0/8, ::1 and localhost
      {"http://127.0.0.1:1/", true},
      {"http://127.200.3.4/x", true},
      {"http://127.255.255.255/", true},
      {"HTTP://127.0.0.1/", true},
      {"http://localhost:8080/", true},
      {"http://LocalHost/", true},
      {"http://localhost./", true},
      {"http://[::1]:9/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      // http to anything else
      {"http://example.com/", false},
      {"http://10.0.0.1/", false},
      {"http://128.0.0.1/", false},
      {"http://126.255.255.255/", false},
      {"http://0.0.0.0/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example/", false},
      {"http://mylocalhost/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:10.0.0.1]/", false},
      // other schemes and non-URLs
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"gopher://127.0.0.1/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = http::check_url(c.url);
    EXPECT_EQ(static_cast<bool>(checked), c.allowed) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, http::ErrorKind::refused_url) << c.url;
    }
  }
  // The host-level rule the URL check is made of: an empty host is never an address.
  EXPECT_FALSE(is_allowed_address("https", ""));
  EXPECT_TRUE(is_loopback_host("[::1%lo]"));
}

}  // namespace
}  // namespace klavora::net
