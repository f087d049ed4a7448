// A GET that must fit in a size: what a small download (an update feed, say) needs.
#include <gtest/gtest.h>

#include "klavora/net/http.h"
#include "klavora/testing/fake_service.h"

namespace klavora::net {
namespace {

using testing::FakeService;
using testing::Reply;

// Serves three canned answers from a fake service and fetches them over one shared transport, then
// tries an outside address. An answer within the limit counts as success whatever its HTTP status,
// so callers must check the status themselves; an oversized body or a refused address comes back
// as an error kind instead.
TEST(HttpGet, TheWholeAnswerWithinTheLimitElseTooLarge) {
  FakeService fake;
  fake.on("GET", "/small", Reply::text(200, std::string(100, 'a')));
  fake.on("GET", "/big", Reply::text(200, std::string(1'000'000, 'b')));
  fake.on("GET", "/missing", Reply::text(404, "no such file"));
  auto transport = http::Transport::create();
  ASSERT_TRUE(transport) << transport.error().text;

  // The limit is inclusive: 100 bytes against a limit of 100 arrive whole.
  auto small = http::get(*transport, fake.base_url() + "/small", 100);
  ASSERT_TRUE(small) << small.error().text;
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->body, std::string(100, 'a'));
  EXPECT_FALSE(small->body_cut);

  // Going over gives an error, not a shortened body.
  auto big = http::get(*transport, fake.base_url() + "/big", 1000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, http::ErrorKind::too_large);

  auto missing = http::get(*transport, fake.base_url() + "/missing", 1000);
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);

  auto plain = http::get(*transport, "http://example.com/latest.json", 1000);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, http::ErrorKind::refused_url);
}

}  // namespace
}  // namespace klavora::net
