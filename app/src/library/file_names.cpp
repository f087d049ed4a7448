/*
 * Builds the file names of new captures and recognises names that still have the generated shape.
 * A label passes through clean_file_label and label_base, and capture_file_name then joins that
 * base, or the prefix, with the time and the extension. has_default_title takes such a name apart
 * again from its two ends: extension, prefix, then date and time. The two directions share no
 * constants, so a change to the time format or a prefix has to be made in both.
 */
#include "library/file_names.h"

#include <array>
#include <ctime>

#include "core/utf8.h"
#include "klavora/base/text.h"
#include "library/fs_probe.h"

namespace klavora::app::library {
namespace {

bool is_forbidden(char32_t cp) {
  switch (cp) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|': return true;
    default: return false;
  }
}

bool all_digits(std::string_view s, std::size_t len) {
  if (s.size() != len) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// `text` split at every `sep`, checked against the expected piece lengths.
bool pieces_of(std::string_view text, char sep, std::array<std::size_t, 3> lengths) {
  std::size_t piece = 0;
  for (;;) {
    auto at = text.find(sep);
    // Without a further separator `at` is npos, and substr then takes the whole remainder as the
    // last piece.
    std::string_view part = text.substr(0, at);
    // The count is tested first, so lengths is not read past its end: "2026-03-07-1" fails at its
    // fourth piece, when piece is already 3.
    if (piece >= lengths.size() || !all_digits(part, lengths[piece])) return false;
    ++piece;
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return piece == lengths.size();
}

}  // namespace

std::string clean_file_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t pos = 0; pos < label.size();) {
    char32_t cp = utf8::next(label, pos);
    utf8::append(out, (utf8::is_control(cp) || is_forbidden(cp)) ? U' ' : cp);
  }
  return out;
}

std::string label_base(std::string_view label) {
  const std::string cleaned = clean_file_label(label);
  std::string joined;
  std::string word;
  // Ends the current word. An empty word adds nothing, which is how a run of spaces shrinks to one
  // and spaces at the ends vanish.
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
    word.clear();
  };
  for (std::size_t pos = 0; pos < cleaned.size();) {
    char32_t cp = utf8::next(cleaned, pos);
    if (utf8::is_space(cp)) flush();
    else utf8::append(word, cp);
  }
  flush();
  // Dots go after joining, together with the spaces between them: ". .. notes" becomes "notes",
  // and a label of dots alone becomes empty.
  std::string_view view = joined;
  while (!view.empty() && (view.front() == '.' || view.front() == ' ')) view.remove_prefix(1);
  return std::string(utf8::first_chars(view, kLabelMaxChars));
}

std::string format_capture_time(const std::tm& local_time) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d at %H.%M.%S", &local_time);
  return std::string(buf, n);
}

std::string capture_file_name(std::string_view prefix, std::optional<std::string_view> label,
                              std::string_view extension, const std::tm& local_time) {
  std::string base = label ? label_base(*label) : std::string();
  if (base.empty()) base = prefix;
  const std::string tail = " " + format_capture_time(local_time) + "." + std::string(extension);
  // The tail is kept whole and the base gives way. " 2026-03-07 at 09.05.02.mp4" takes 27 bytes
  // and leaves 228, while 60 characters of four bytes need 240. The second test keeps the unsigned
  // subtraction from wrapping when the extension is very long.
  if (base.size() + tail.size() > kMaxFileNameBytes && tail.size() < kMaxFileNameBytes)
    base = std::string(text::cut_utf8(base, kMaxFileNameBytes - tail.size()));
  return base + tail;
}

std::string capture_file_name(std::string_view prefix, std::optional<std::string_view> label,
                              std::string_view extension) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return capture_file_name(prefix, label, extension, local);
}

bool has_default_title(std::string_view name) {
  std::string_view stem = name;
  for (std::string_view ext : {".mp4", ".mov", ".m4v", ".png", ".jpg", ".jpeg"}) {
    if (stem.ends_with(ext)) {
      stem.remove_suffix(ext.size());
      break;
    }
  }
  std::string_view rest;
  if (stem.starts_with("Recording ")) rest = stem.substr(10);
  else if (stem.starts_with("Screenshot ")) rest = stem.substr(11);
  else return false;
  auto at = rest.find(" at ");
  if (at == std::string_view::npos) return false;
  // The 4 skips " at " itself.
  return pieces_of(rest.substr(0, at), '-', {4, 2, 2}) && pieces_of(rest.substr(at + 4), '.', {2, 2, 2});
}

}  // namespace klavora::app::library
