#include "recovery_media.h"

#include "klavora/base/text.h"

#include <cmath>

#include "klavora/base/json.h"
#include "klavora/media/c_api.h"

namespace klavora::capture::recovery::detail {


CaptureResult<std::string> c_path(const std::filesystem::path& path) {
  std::string text = text::to_valid_utf8(path.native());
  if (text.find('\0') != std::string::npos)
    return fail(CaptureError::recording("path contains NUL: " + path.string()));
  return text;
}

CaptureResult<void> join_segments(const std::vector<std::filesystem::path>& segments, const std::filesystem::path& output) {
  std::vector<std::string> texts;
  texts.reserve(segments.size());
  for (const auto& segment : segments) {
    auto text = c_path(segment);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  for (const auto& t : texts) pointers.push_back(t.c_str());
  auto out = c_path(output);
  if (!out) return fail(out.error());

  char* error = nullptr;
  if (klavora_media_join(pointers.data(), static_cast<std::int32_t>(pointers.size()), out->c_str(), &error) == 0) {
    klavora_media_string_free(error);
    return {};
  }
  std::string message = error ? text::to_valid_utf8(error) : "unknown error";
  klavora_media_string_free(error);
  return fail(CaptureError::recording("joining segments failed: " + message));
}

std::optional<double> duration_secs(const std::filesystem::path& path) {
  auto text = c_path(path);
  if (!text) return std::nullopt;
  const double seconds = klavora_media_duration(text->c_str());
  if (!std::isfinite(seconds) || seconds <= 0.0) return std::nullopt;
  return seconds;
}

std::optional<FrameSize> frame_size(const std::filesystem::path& path) {
  auto text = c_path(path);
  if (!text) return std::nullopt;
  std::int32_t width = 0;
  std::int32_t height = 0;
  if (klavora_media_dimensions(text->c_str(), &width, &height) != 0 || width <= 0 || height <= 0) return std::nullopt;
  return FrameSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace klavora::capture::recovery::detail
