// The teleprompter document: the lenient reader, the bounds, the cut at a character boundary and the
// compact file text.
#include <gtest/gtest.h>

#include "prompter/prompter_doc.h"

namespace klavora::app::prompter {
namespace {

// Puts file text and hand-built values through the teleprompter document's three steps and
// compares whole documents. Text goes into read_doc, whose empty result means the file was
// refused; values go through within_bounds, which clamps the numbers and cuts the script;
// encode_doc's text is compared byte for byte and then read back. The helper fills every field by
// position, so each expected document states all its values, including those the reader had to
// supply itself.
PrompterDoc doc(std::string script, std::uint32_t speed, std::uint32_t size, bool autoplay,
                std::optional<Frame> frame = std::nullopt) {
  return PrompterDoc{std::move(script), speed, size, autoplay, frame};
}

TEST(PrompterDoc, ReaderTable) {
  const PrompterDoc fallback;  // what an unusable file reads as
  struct Row {
    const char* name;
    std::string text;
    // The two outcomes differ: a row with `fallback` expects a document that was read and equals
    // the default, as for `{}`, while an empty file expects no document at all.
    std::optional<PrompterDoc> want;  // none: the reader refuses, the caller uses the default document
  } rows[] = {
      {"every key", R"({"script":"Hi","speed":7,"size":40,"autoplay":false,"frame":[10,20,640.5,260]})",
       doc("Hi", 7, 40, false, Frame{10, 20, 640.5, 260})},
      {"keys in another order", R"({"frame":null,"autoplay":false,"size":40,"speed":7,"script":"Hi"})",
       doc("Hi", 7, 40, false)},
      {"missing keys take their defaults", R"({"script":"Only this"})", doc("Only this", 4, 34, true)},
      {"empty object", "{}", fallback},
      {"extra keys are ignored", R"({"script":"a","theme":"dark","speed":2,"nested":{"x":[1]}})",
       doc("a", 2, 34, true)},
      {"array form", R"(["Hi",7,40,false,[1,2,3,4]])", doc("Hi", 7, 40, false, Frame{1, 2, 3, 4})},
      {"short array", R"(["Hi",7])", doc("Hi", 7, 34, true)},
      {"empty array", "[]", fallback},
      {"array too long", R"(["Hi",7,40,false,null,1])", std::nullopt},
      {"array of the wrong types", R"([7,"Hi"])", std::nullopt},
      {"duplicate key", R"({"script":"a","script":"b"})", std::nullopt},
      {"negative speed", R"({"script":"kept?","speed":-1})", std::nullopt},
      {"fractional size", R"({"size":34.5})", std::nullopt},
      {"string size", R"({"size":"34"})", std::nullopt},
      {"speed beyond 32 bits", R"({"speed":4294967296})", std::nullopt},
      {"null script", R"({"script":null})", std::nullopt},
      {"number autoplay", R"({"autoplay":1})", std::nullopt},
      {"frame of three", R"({"frame":[1,2,3]})", std::nullopt},
      {"frame with text", R"({"frame":[1,2,"3",4]})", std::nullopt},
      {"frame object", R"({"frame":{"x":1}})", std::nullopt},
      {"trailing data", R"({"script":"a"} x)", std::nullopt},
      {"second value", R"({"script":"a"}{})", std::nullopt},
      {"trailing white space is fine", "{\"script\":\"a\"} \n\t ", doc("a", 4, 34, true)},
      {"not JSON", "script: a", std::nullopt},
      {"empty file", "", std::nullopt},
      {"a bare string", R"("a")", std::nullopt},
      {"invalid UTF-8", "{\"script\":\"\xff\"}", std::nullopt},
      {"out of bounds is clamped", R"({"speed":0,"size":100})", doc("", 1, 96, true)},
      {"clamped the other way", R"({"speed":25,"size":8})", doc("", 10, 16, true)},
  };
  for (const auto& row : rows) EXPECT_EQ(read_doc(row.text), row.want) << row.name;
}

TEST(PrompterDoc, BoundsAndTheCutAtACharacterBoundary) {
  // Speed is held to 1..10 and size to 16..96; this line tries both lower ends and the next both
  // upper ends. The frame passes through untouched, even at a negative place and one point wide.
  EXPECT_EQ(within_bounds(doc("x", 0, 8, true)), doc("x", 1, 16, true));
  EXPECT_EQ(within_bounds(doc("x", 25, 200, false, Frame{-5, -5, 1, 1})), doc("x", 10, 96, false, Frame{-5, -5, 1, 1}));

  const std::string ascii(200'001, 'a');
  EXPECT_EQ(within_bounds(doc(ascii, 4, 34, true)).script, ascii.substr(0, 200'000));

  // "é" is two bytes, "€" three, "😀" four: whichever straddles the limit goes whole.
  for (const std::string ch : {"é", "€", "😀"}) {
    // `shift` is how many bytes of the character lie before the limit. For "€" it runs over 1 and
    // 2, so the character starts at byte offset 199,999 or 199,998 and its end falls beyond
    // 200,000; the cut must then step back to that start.
    for (std::size_t shift = 1; shift < ch.size(); ++shift) {
      std::string script = std::string(200'000 - shift, 'a') + ch + "tail";
      auto cut = within_bounds(doc(script, 4, 34, true)).script;
      EXPECT_EQ(cut, std::string(200'000 - shift, 'a')) << ch << " shifted by " << shift;
      EXPECT_TRUE(json::is_valid_utf8(cut));
    }
    // Here the character's last byte is the 200,000th, so it must stay. A cut that dropped the
    // last character every time would pass the loop above and fail here.
    std::string fits = std::string(200'000 - ch.size(), 'a') + ch + "tail";
    EXPECT_EQ(within_bounds(doc(fits, 4, 34, true)).script, fits.substr(0, 200'000)) << ch << " ending on the limit";
  }
  EXPECT_EQ(cut_utf8("short", 200'000), "short");
}

TEST(PrompterDoc, FileTextIsCompactInKeyOrder) {
  EXPECT_EQ(encode_doc(PrompterDoc{}).value(), R"({"script":"","speed":4,"size":34,"autoplay":true,"frame":null})");
  // Frame numbers are written as floating point, so -40 becomes -40.0, while speed and size stay
  // integers.
  EXPECT_EQ(encode_doc(doc("Line 1\nLine \"2\"", 9, 50, false, Frame{12.5, -40, 640, 260})).value(),
            R"({"script":"Line 1\nLine \"2\"","speed":9,"size":50,"autoplay":false,"frame":[12.5,-40.0,640.0,260.0]})");
  // What is written reads back the same.
  const PrompterDoc d = doc("Grüße 😀", 3, 20, false, Frame{1.25, 2, 333, 222});
  // Comparing with == is sound because 1.25 and the whole numbers in the frame have exact binary
  // forms.
  EXPECT_EQ(read_doc(encode_doc(d).value()), d);
}

}  // namespace
}  // namespace klavora::app::prompter
