/*
 * Decides which log events pass, from a text of comma-separated directives. Parsing keeps the
 * directives in their written order and gives up on the whole text at the first bad one, in which
 * case the environment's filter is replaced by the default. For each event one directive is picked
 * and its level compared with the event's. Levels here run from 0 (off) to 5 (trace) and are
 * compared with log::Level cast to int, so the two numberings have to agree.
 */
#include "core/log_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "klavora/base/text.h"

namespace klavora::app {
namespace {

std::optional<int> level_from(std::string_view s) {
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  if (l == "off") return 0;
  if (l == "error") return 1;
  if (l == "warn") return 2;
  if (l == "info") return 3;
  if (l == "debug") return 4;
  if (l == "trace") return 5;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
  return t.front() != ':' && t.back() != ':';
}

// "a::b" is under "a" and under "a::b", not under "a::bc".
bool under(std::string_view target, std::string_view prefix) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  size_t start = 0;
  bool any = false;
  // `start` may equal the size: after a trailing comma one last empty part is read and skipped, so
  // "info," parses like "info".
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    part = text::trim(part);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = level_from(part);
        if (!lvl) return std::nullopt;
        f.directives_.push_back({"", *lvl});
      } else {
        auto target = text::trim(part.substr(0, eq));
        auto lvl = level_from(text::trim(part.substr(eq + 1)));
        if (!lvl || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *lvl});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Blank text or bare commas count as no filter, so an empty variable gives the default and not
  // silence.
  if (!any) return std::nullopt;
  return f;
}

LogFilter LogFilter::from_environment() {
  if (const char* v = std::getenv(kLogFilterVariable)) {
    if (auto f = parse(v)) return *f;
  }
  // Dereferenced without a check, so any edit to the default text must leave it parseable.
  return *parse(kDefaultLogFilter);
}

bool LogFilter::enabled(std::string_view target, log::Level level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      if (!best || (best->target.empty())) best = &d;  // a later bare level replaces an earlier one
      continue;
    }
    // The longest matching target wins and, at equal length, the later one. With
    // "info,a=warn,a::b=trace", an event from a::b::c gets trace, one from a::x gets warn and one
    // from ab gets info.
    if (under(target, d.target) && (!best || best->target.size() <= d.target.size())) best = &d;
  }
  int max = best ? best->max_level : 0;  // no directive matches: nothing passes
  return static_cast<int>(level) <= max;
}

}  // namespace klavora::app
