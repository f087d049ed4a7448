/*
 * Converts the teleprompter document to and from JSON text and keeps its values within bounds.
 * Reading accepts an object or an array of values in key order; both go through set_field, and one
 * value of the wrong type rejects the whole document. What passes is clamped and cut by
 * within_bounds before it is returned. Writing produces the object form.
 */
#include "prompter/prompter_doc.h"

#include <algorithm>
#include <limits>

namespace klavora::app::prompter {
namespace {

using json::Json;

// The order matters: a key's position is the index set_field switches on and also its place in the
// array form.
constexpr const char* kKeys[] = {"script", "speed", "size", "autoplay", "frame"};

std::optional<std::uint32_t> read_u32(const Json& v) {
  auto n = json::as_u64(v, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The outer optional says whether the value was acceptable, the inner one whether there is a
// frame. So null gives a present but empty frame, while an array of three numbers gives none and
// rejects the document.
std::optional<std::optional<Frame>> read_frame(const Json& v) {
  if (v.is_null()) return std::optional<Frame>();
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  Frame f{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!v[i].is_number()) return std::nullopt;
    f[i] = v[i].get<double>();
  }
  return std::optional<Frame>(f);
}

// Sets the field named by `index` (key order) from `v`; false when the value has the wrong type.
bool set_field(PrompterDoc& doc, std::size_t index, const Json& v) {
  switch (index) {
    case 0:
      if (!v.is_string()) return false;
      doc.script = v.get<std::string>();
      return true;
    case 1:
      if (auto n = read_u32(v)) return doc.speed = *n, true;
      return false;
    case 2:
      if (auto n = read_u32(v)) return doc.size = *n, true;
      return false;
    case 3:
      if (!v.is_boolean()) return false;
      doc.autoplay = v.get<bool>();
      return true;
    case 4:
      if (auto f = read_frame(v)) return doc.frame = *f, true;
      return false;
  }
  return false;
}

}  // namespace

std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With limit 5, "abcdé" has 6 bytes. Byte 5 is a continuation byte, so end steps back to 4,
  // where "é" starts, and "abcd" remains.
  std::size_t end = limit;
  // Step back over continuation bytes (10xxxxxx) so the character that straddles the limit goes whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

PrompterDoc within_bounds(PrompterDoc doc) {
  doc.speed = std::clamp(doc.speed, kMinSpeed, kMaxSpeed);
  doc.size = std::clamp(doc.size, kMinSize, kMaxSize);
  doc.script = cut_utf8(std::move(doc.script), kMaxScriptBytes);
  return doc;
}

std::optional<PrompterDoc> read_doc(std::string_view text) {
  auto parsed = json::parse_strict(text);  // one value, no repeated key, valid UTF-8
  if (!parsed) return std::nullopt;
  const Json& value = *parsed;
  PrompterDoc doc;
  if (value.is_object()) {
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      auto it = value.find(kKeys[i]);
      // A missing key keeps its default and an unknown key is ignored.
      if (it != value.end() && !set_field(doc, i, *it)) return std::nullopt;
    }
  } else if (value.is_array()) {
    // A shorter array leaves the later fields at their defaults; one with more than five values is
    // rejected.
    if (value.size() > std::size(kKeys)) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!set_field(doc, i, value[i])) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return within_bounds(std::move(doc));
}

Json to_json(const PrompterDoc& doc) {
  Json out = Json::object();
  out["script"] = doc.script;
  out["speed"] = doc.speed;
  out["size"] = doc.size;
  out["autoplay"] = doc.autoplay;
  // Without a frame the key is still written, as null, which read_frame takes back as no frame.
  if (doc.frame) out["frame"] = Json::array({(*doc.frame)[0], (*doc.frame)[1], (*doc.frame)[2], (*doc.frame)[3]});
  else out["frame"] = nullptr;
  return out;
}

Result<std::string> encode_doc(const PrompterDoc& doc) { return json::dump_compact(to_json(doc)); }

}  // namespace klavora::app::prompter
