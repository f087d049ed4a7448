// Reading a Region from a command argument.
#include <gtest/gtest.h>

#include "klavora/capture/region_reader.h"

#include "klavora/base/json.h"

namespace klavora::capture {
namespace {

// Feeds JSON text through the strict parser into read_region and read_optional_region and compares
// the region or the exact error text. parse dereferences the parser's result unchecked, so each
// literal must be valid JSON; the malformed cases are wrong in shape, not in syntax. The optional
// reader adds one distinction, between no region given and a region that cannot be read.
json::Json parse(const std::string& text) { return *json::parse_strict(text); }

TEST(CaptureRegionReader, AcceptedShapes) {
  struct Case {
    const char* json;
    Region region;
  };
  // Objects may have their keys in any order and unknown keys such as label are ignored; arrays go
  // by position. A negative y and a width of 1.5 pass because the reader looks at shape only. The
  // 64-bit integer 18446744073709551615 has no exact double and becomes the nearest one, as the
  // expected literal does, so exact equality holds.
  const Case cases[] = {
      {R"({"x":10,"y":20,"width":300,"height":200,"label":"a"})", {10, 20, 300, 200}},
      {R"({"height":2,"width":1.5,"y":-3,"x":0})", {0, -3, 1.5, 2}},
      {R"([0, 0.5, 640, 480])", {0, 0.5, 640, 480}},
      {R"([18446744073709551615, -9223372036854775808, 1e3, 2])",
       {18446744073709551615.0, -9223372036854775808.0, 1000, 2}},
  };
  for (const auto& c : cases) {
    auto got = read_region(parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
    EXPECT_EQ(*got, c.region) << c.json;
  }
}

TEST(CaptureRegionReader, RefusedShapes) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Fields are reported missing in the order x, y, width, height, so an empty object names x.
  // Short and long arrays have different texts: 3 elements ask for 4, while 5 ask for fewer.
  const Case cases[] = {
      {R"({"x":10,"y":20,"width":300})", "missing field `height`"},
      {R"({})", "missing field `x`"},
      {R"({"x":"10","y":20,"width":300,"height":200})", R"(invalid type: string "10", expected f64)"},
      {R"({"x":null,"y":20,"width":300,"height":200})", "invalid type: null, expected f64"},
      {R"([0, 0, 640])", "invalid length 3, expected struct Region with 4 elements"},
      {R"([])", "invalid length 0, expected struct Region with 4 elements"},
      {R"([0, 0, 640, 480, 1])", "invalid length 5, expected fewer elements in array"},
      {R"([0, true, 640, 480])", "invalid type: boolean `true`, expected f64"},
      {R"("0,0,640,480")", R"(invalid type: string "0,0,640,480", expected struct Region)"},
      {R"(12)", "invalid type: integer `12`, expected struct Region"},
      {R"(null)", "invalid type: null, expected struct Region"},
  };
  for (const auto& c : cases) {
    auto got = read_region(parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}

// The outer result tells whether reading worked and the inner optional whether there is a region.
// A null pointer and a JSON null both succeed with no region.
TEST(CaptureRegionReader, OptionalRegion) {
  auto absent = read_optional_region(nullptr);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  json::Json null_value = parse("null");
  auto null_region = read_optional_region(&null_value);
  ASSERT_TRUE(null_region.has_value());
  EXPECT_FALSE(null_region->has_value());

  json::Json given = parse(R"({"x":0,"y":0,"width":2,"height":2})");
  auto region = read_optional_region(&given);
  ASSERT_TRUE(region.has_value());
  ASSERT_TRUE(region->has_value());
  EXPECT_EQ(**region, (Region{0, 0, 2, 2}));

  // A value that is present but malformed is an error and is not treated as absent.
  json::Json wrong = parse("[1, 2]");
  EXPECT_FALSE(read_optional_region(&wrong).has_value());
}

}  // namespace
}  // namespace klavora::capture
