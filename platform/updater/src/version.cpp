/*
 * Parses version texts and puts them in order, so the updater can tell whether an offer is newer
 * than what runs. parse_version brings a text to a normal form, with the dotted numbers as
 * integers and numeric pre-release identifiers without leading zeros, and compare_versions relies
 * on that form. is_newer joins the two.
 */
#include "klavora/updater/version.h"

#include <algorithm>
#include <charconv>

namespace klavora::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Nineteen digits fit: the largest such number is just under 10^19, and 64 bits reach about 1.8
  // * 10^19. A longer text is refused even when leading zeros make its value small.
  if (!all_digits(s) || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2" and the caller can refuse it. An empty
// text gives one empty part, not none.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // The longer number is the larger, and equal lengths compare digit by digit: 9 < 10 by length,
    // 10 < 11 by bytes. Nothing is converted, so an identifier may have more digits than an
    // integer type holds. This needs the zeros stripped by parse_version.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros matter beyond length
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Cut off before the dash is looked for, because a build suffix may hold one: "1.2.0+a-b" is a
  // release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text, pre;
  // Only the first dash separates; "1.0.0-x-y" has the single identifier "x-y".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  for (auto part : split(core, '.')) {
    auto n = number(part);
    if (!n) return std::nullopt;
    v.numbers.push_back(*n);
  }
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      if (!identifier_ok(part)) return std::nullopt;
      std::string id(part);
      if (all_digits(id)) {
        // Leaves at least one digit: "007" becomes "7". For "000" no other digit is found, so the
        // erase stops at size - 1 = 2 and "0" remains.
        id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
      }
      v.pre_release.push_back(std::move(id));
    }
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    std::uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  // The numbers are equal from here on. If just one side has a pre-release, that side is the
  // older: 1.2.0-beta comes before 1.2.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  size_t m = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < m; ++i) {
    auto c = compare_identifier(a.pre_release[i], b.pre_release[i]);
    if (c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(std::string_view offered, std::string_view running) {
  auto a = parse_version(offered), b = parse_version(running);
  // Equal is not newer: 1.2 offered to a running 1.2.0 gives false.
  return a && b && compare_versions(*a, *b) == std::strong_ordering::greater;
}

}  // namespace klavora::updater
