// The one UTF-8 decoder behind the checks of stored text (json::is_valid_utf8) and the names shown to
// the user (utf8::next, which puts U+FFFD for a bad byte and goes one byte on).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/utf8.h"
#include "klavora/base/json.h"
#include "klavora/base/text.h"

namespace klavora::app {
namespace {

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::optional<char32_t> first;  // what the first character decodes to
  std::size_t length;             // its bytes when it decodes
};

TEST(Utf8Decoder, AcceptsWellFormedCharactersAndRefusesEveryIllFormedOne) {
  const DecodeCase cases[] = {
      {"ASCII", "A", U'A', 1},
      {"NUL is a character", std::string(1, '\0'), U'\0', 1},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"a stray continuation byte", "\x80", std::nullopt, 0},
      {"a lead byte of five", "\xF8\x88\x80\x80\x80", std::nullopt, 0},
      {"overlong in two", "\xC0\x80", std::nullopt, 0},
      {"overlong in three", "\xE0\x80\x80", std::nullopt, 0},
      {"overlong in four", "\xF0\x80\x80\x80", std::nullopt, 0},
      {"a surrogate", "\xED\xA0\x80", std::nullopt, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
      {"cut short at the end", "\xE2\x82", std::nullopt, 0},
      {"a continuation byte missing", "\xE2\x28\xA1", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t pos = 0;
    EXPECT_EQ(text::decode_utf8(c.bytes, pos), c.first);
    EXPECT_EQ(pos, c.length);  // unmoved when refused
    const bool whole = c.first && c.length == c.bytes.size();
    EXPECT_EQ(json::is_valid_utf8(c.bytes), whole);

    std::size_t shown = 0;
    EXPECT_EQ(utf8::next(c.bytes, shown), c.first.value_or(utf8::kReplacement));
    EXPECT_EQ(shown, c.first ? c.length : 1);
  }
}

TEST(Utf8Decoder, ValidityLooksAtEveryCharacterNotOnlyTheFirst) {
  EXPECT_TRUE(json::is_valid_utf8(""));
  EXPECT_TRUE(json::is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(json::is_valid_utf8("caf\xC3\xA9 \xED\xA0\x80"));
  EXPECT_FALSE(json::is_valid_utf8("name\xFF"));
  EXPECT_EQ(utf8::lossy("a\xFF\xC3\xA9\xE2\x82"), "a\uFFFD\u00E9\uFFFD\uFFFD");
}

}  // namespace
}  // namespace klavora::app
