// Byte-level encodings of the sign-in: form bodies, random identifiers, the web site's hand-off address.
#include <gtest/gtest.h>

#include <set>

#include "browser.h"
#include "klavora/auth/http.h"
#include "klavora/auth/random.h"
#include "klavora/auth/sign_in.h"

namespace klavora::testing {
namespace {

TEST(Encoding, FormBody) {
  // A space becomes "+", and the two UTF-8 bytes of the accented letter are escaped one by one.
  EXPECT_EQ(auth::form_body({{"code", "a b/c"}, {"x", "\xC3\xA9"}}), "code=a+b%2Fc&x=%C3%A9");
  // Of the marks in the key only "~" is escaped. The separators in the value are escaped too, so
  // they cannot split the pair.
  EXPECT_EQ(auth::form_body({{"k*-._~", "=&+%"}}), "k*-._%7E=%3D%26%2B%25");
  EXPECT_EQ(auth::form_body({}), "");
}

TEST(Encoding, RandomIdentifiers) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  // Two identifiers a round for 200 rounds make 400, so one duplicate, even across the two
  // generators, shrinks the set.
  for (int i = 0; i < 200; ++i) {
    for (const std::string& id : {auth::random_id(), auth::new_referral_claim()}) {
      EXPECT_EQ(id.size(), 24u);
      EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
      seen.insert(id);
    }
  }
  EXPECT_EQ(seen.size(), 400u);
  // Each character carries six bits: 48 bytes give 64 characters and 24 give 32.
  EXPECT_EQ(auth::random_token(48).size(), 64u);
  EXPECT_EQ(auth::random_token(24).size(), 32u);
}

TEST(Encoding, ViaSite) {
  std::string authorize = "https://auth.example/auth?client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback";
  std::string routed = auth::via_site("https://klavora.example//", "CLAIM-id_1", authorize);
  // The empty key encodes to a leading "=", which substr(1) drops to leave just the encoded
  // address.
  EXPECT_EQ(routed,
            "https://klavora.example/auth/app?claim=CLAIM-id_1&go=" + auth::form_body({{"", authorize}}).substr(1));
  // A site that cannot be parsed leaves the authorize URL unchanged.
  EXPECT_EQ(auth::via_site("not a site", "c", authorize), authorize);
}

}  // namespace
}  // namespace klavora::testing
