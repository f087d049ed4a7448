#pragma once
// The teleprompter document: the script, the scroll speed, the text size, whether scrolling starts by
// itself, and the window's last frame. Its bounds, its lenient reader and its compact file text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/prompter_frame.h"
#include "klavora/base/json.h"
#include "klavora/base/result.h"

namespace klavora::app::prompter {

inline constexpr std::size_t kMaxScriptBytes = 200'000;
inline constexpr std::uint32_t kMinSpeed = 1, kMaxSpeed = 10, kDefaultSpeed = 4;
inline constexpr std::uint32_t kMinSize = 16, kMaxSize = 96, kDefaultSize = 34;

struct PrompterDoc {
  std::string script;
  std::uint32_t speed = kDefaultSpeed;
  std::uint32_t size = kDefaultSize;
  bool autoplay = true;
  std::optional<Frame> frame;
  bool operator==(const PrompterDoc&) const = default;
};

// The longest prefix of at most `limit` bytes that ends on a character boundary of UTF-8 text.
std::string cut_utf8(std::string text, std::size_t limit);

// Speed into 1..10, size into 16..96, the script cut to 200,000 bytes; the frame is kept.
PrompterDoc within_bounds(PrompterDoc doc);

// The file's text read leniently: an object whose five keys may each be missing (their defaults) and
// whose other keys are ignored, or the five values as an array in key order (missing trailing ones
// take their defaults). None when the text is no such document (not JSON, trailing data, a key given
// twice, a value of the wrong type, a frame that is not null or four numbers, more than five array
// elements): the caller then uses the default document. A document read is within the bounds.
std::optional<PrompterDoc> read_doc(std::string_view text);

// {"script":…,"speed":…,"size":…,"autoplay":…,"frame":null|[x,y,w,h]} in this order.
json::Json to_json(const PrompterDoc& doc);
// The file's text: compact, without any white space; fails only on a script that is not UTF-8.
Result<std::string> encode_doc(const PrompterDoc& doc);

}  // namespace klavora::app::prompter
