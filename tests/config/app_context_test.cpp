/*
 * Checks how a deployment's addresses turn into the app context, and what content policy the pages
 * get. The address tests are tables of accepted and refused input: the origin rule is asked
 * directly, while issuers and error texts also go through a full build of the context. The policy
 * test splits the policy text with a small parser, so it can compare one directive at a time.
 */
#include <gtest/gtest.h>

#include "klavora/config/app_context.h"
#include "klavora/config/origin.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace klavora::config;

TEST(AppContext, HoldsTheNamesVersionsAndThePopoverWindow) {
  auto ctx = build_app_context();
  // An assertion, not an expectation: the lines below read through ctx, which holds only an error
  // when the build fails.
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Klavora");
  EXPECT_EQ(ctx->version, "0.5.20");
  // The module version is a separate number from the context's version, so the two are checked
  // apart.
  EXPECT_STREQ(kModuleVersion, "0.5.17");
  EXPECT_EQ(ctx->identifier, "com.orvendel.klavora");
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& tray = ctx->windows[0];
  EXPECT_EQ(tray.label, "tray");
  EXPECT_EQ(tray.url, "index.html");
  EXPECT_EQ(tray.title, "Klavora");
  EXPECT_EQ(tray.width, 330);
  EXPECT_EQ(tray.height, 560);
  EXPECT_FALSE(tray.visible);
  EXPECT_FALSE(tray.focused);
  EXPECT_FALSE(tray.decorations);
  EXPECT_TRUE(tray.transparent);
  EXPECT_TRUE(tray.always_on_top);
  EXPECT_TRUE(tray.skip_taskbar);
  ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
  // The update address is built from the service origin, so it follows the deployment.
  EXPECT_EQ(ctx->updater.endpoints[0], ctx->service_origin + "/releases/latest.json");
}

// The address rule itself (https, or http to a loopback host) is the program's one policy, checked in
// tests/net; here, the origin's own form and that the policy is applied to its host.
TEST(AppContext, OriginsAreSchemeHostAndPortUnderTheAddressPolicy) {
  // A bare closing slash passes, but a path does not, even on a loopback host. The host
  // 127.0.0.1.evil.com only begins like a loopback address, so a prefix comparison would wrongly
  // accept it.
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"https://klavora.example", true},
      {"https://h:8443/", true},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:80", true},
      {"http://example.com", false},
      {"http://127.0.0.1.evil.com:80", false},
      {"ftp://h", false},
      {"https://", false},
      {"https://h/path", false},
      {"http://localhost:9/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_origin(c.origin), c.allowed) << c.origin;
}

TEST(AppContext, TheSignInIssuerMayHaveAPath) {
  struct Case {
    const char* issuer;
    // The issuer as the context should hold it: one closing slash is dropped, so "/base/" is kept
    // as "/base", while inner slashes and the port stay.
    const char* kept;  // null: refused
  } cases[] = {
      {"https://auth.klavora.example", "https://auth.klavora.example"},
      {"https://auth.klavora.example/base/", "https://auth.klavora.example/base"},
      {"https://h:8443/realms/klavora", "https://h:8443/realms/klavora"},
      {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base"},
      {"http://localhost/a/b", "http://localhost/a/b"},
      {"http://auth.example/base/", nullptr},
      {"http://127.0.0.1.evil.example/base", nullptr},
      {"https://h/base?x=1", nullptr},
      {"https://h/base#f", nullptr},
      {"https://h/ba se", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issuer);
    // Starting from the compiled deployment leaves the issuer as the only thing that varies, so a
    // refusal comes from it.
    Deployment d = compiled_deployment();
    d.signin_issuer = c.issuer;
    auto ctx = build_app_context(d);
    // The predicate and the build must agree on each address, or a caller that asks first would
    // get a different answer from the build.
    EXPECT_EQ(is_allowed_issuer(c.issuer), c.kept != nullptr);
    if (c.kept) {
      ASSERT_TRUE(ctx) << ctx.error();
      EXPECT_EQ(ctx->signin_issuer, c.kept);
    } else {
      EXPECT_FALSE(ctx);
    }
  }
}

TEST(AppContext, RefusalsSayWhatIsWrong) {
  // Each row has one bad address beside a good one, which settles the message to expect. The
  // message repeats the address as given, closing slash included.
  struct Case {
    const char* origin;
    const char* issuer;
    const char* error;
  } cases[] = {
      {"http://klavora.example", "https://auth.example",
       "service origin must use https (http only to a loopback address): http://klavora.example"},
      {"https://klavora.example/app", "https://auth.example",
       "service origin must be a scheme and host without a path: https://klavora.example/app"},
      {"https://klavora.example", "http://auth.example/base/",
       "sign-in issuer must use https (http only to a loopback address): http://auth.example/base/"},
      {"https://klavora.example", "https://auth.example/base?next=1",
       "sign-in issuer must be an address without white space, query or fragment: https://auth.example/base?next=1"},
  };
  for (const auto& c : cases) {
    Deployment d = compiled_deployment();
    d.service_origin = c.origin;
    d.signin_issuer = c.issuer;
    auto ctx = build_app_context(d);
    ASSERT_FALSE(ctx) << c.issuer;
    EXPECT_EQ(ctx.error(), c.error);
  }
}

namespace {

// The sources one directive of a policy allows, in order; empty when the directive is absent.
std::vector<std::string> directive(const std::string& policy, const std::string& name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    // The last directive may have no semicolon after it, so it runs to the end of the text.
    if (end == std::string::npos) end = policy.size();
    std::istringstream words(policy.substr(start, end - start));
    std::string first;
    // The whole first word must match, and reading by words skips the space after a semicolon. In
    // "img-src app: https:; script-src app:", asking for script-src skips the first part and
    // returns just "app:".
    if (words >> first && first == name)
      for (std::string w; words >> w;) out.push_back(w);
    start = end + 1;
  }
  return out;
}

}  // namespace

// A remote capture's poster lives on whatever https host the service names (a CDN): pictures from any
// https host show; scripts, styles and connections stay the program's own.
TEST(AppContext, ThePagesPolicyAllowsHttpsPicturesAndNothingElseFromOutside) {
  // The address passed in must come back as a picture source next to the general https one.
  const std::string policy = content_security_policy("http://127.0.0.1:8123");
  auto img = directive(policy, "img-src");
  EXPECT_NE(std::find(img.begin(), img.end(), "https:"), img.end()) << policy;
  EXPECT_NE(std::find(img.begin(), img.end(), "http://127.0.0.1:8123"), img.end()) << policy;
  // Whole lists are compared here, so one added source fails the test, whereas the picture checks
  // above allow others.
  EXPECT_EQ(directive(policy, "script-src"), std::vector<std::string>{"app:"});
  EXPECT_EQ(directive(policy, "default-src"), std::vector<std::string>{"'none'"});
  EXPECT_EQ(directive(policy, "connect-src"), (std::vector<std::string>{"app:", "asset:"}));
  EXPECT_EQ(directive(policy, "style-src"), (std::vector<std::string>{"app:", "'unsafe-inline'"}));
  // Searching for "http" catches https as well. A directive that is absent gives no sources and
  // passes, which is sound because browsers then fall back to default-src, pinned to 'none' above.
  for (const char* name : {"script-src", "style-src", "connect-src", "media-src", "font-src"})
    for (const auto& source : directive(policy, name)) EXPECT_EQ(source.find("http"), std::string::npos) << name;
}
