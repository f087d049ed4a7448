#pragma once
// Names of new capture files ("Recording 2026-03-07 at 09.05.02.mp4", "Demo - Notes 2026-... .png") and
// recognising a name the program generated and the user never changed.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace klavora::app::library {

// Longest label base, in characters.
inline constexpr std::size_t kLabelMaxChars = 60;

// Every control character (U+0000..U+001F, U+007F..U+009F) and each of / \ : * ? " < > | becomes a
// space; every other character stays. Invalid UTF-8 bytes become U+FFFD.
std::string clean_file_label(std::string_view label);

// The base a label gives: cleaned, white-space runs joined by single spaces (ends trimmed), leading
// dots dropped (a name starting with a dot would hide the capture), then the first 60 characters.
// Empty when nothing is left.
std::string label_base(std::string_view label);

// "%Y-%m-%d at %H.%M.%S" of a local time, e.g. "2026-03-07 at 09.05.02".
std::string format_capture_time(const std::tm& local_time);

// "<base> <time>.<extension>": the base is the label's base or, when that is empty or there is no
// label, the prefix ("Recording"/"mp4", "Screenshot"/"png"). The base is cut further (on a character
// boundary) when the whole name would pass the 255-byte file-name limit. Not unique beyond the second:
// reserve_capture_path gives the file a free name.
std::string capture_file_name(std::string_view prefix, std::optional<std::string_view> label,
                              std::string_view extension, const std::tm& local_time);
// The same at the current local time.
std::string capture_file_name(std::string_view prefix, std::optional<std::string_view> label,
                              std::string_view extension);

// True when `name` has the exact shape capture_file_name gives without a label: "Recording " or
// "Screenshot ", a dddd-dd-dd date, " at ", a dd.dd.dd time, and optionally one of the extensions
// .mp4 .mov .m4v .png .jpg .jpeg (exact case). The digits are not checked as a real date.
bool has_default_title(std::string_view name);

}  // namespace klavora::app::library
