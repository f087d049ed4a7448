/*
 * Reads and writes the list of brands as JSON and picks the one that new captures go to. Parsing
 * is all or nothing, and loading swaps any failure or empty list for a built-in brand, so callers
 * have at least one entry to choose from. The chosen id lives in a plain text file of its own; it
 * is only a candidate until choose_record_brand has matched it against the list.
 */
#include "account/brands.h"

#include <system_error>

#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"

namespace klavora::app {
namespace {

using json::Json;

constexpr std::string_view kTarget = "klavora_desktop_lib::brands";

}  // namespace

Brand fallback_brand() { return Brand{"personal", "Personal", "#EC008C", true}; }

Json brand_to_json(const Brand& b) {
  Json o = Json::object();
  o["id"] = b.id;
  o["name"] = b.name;
  o["accent"] = b.accent;
  o["is_default"] = b.is_default;
  return o;
}

Json brands_to_json(const std::vector<Brand>& brands) {
  Json a = Json::array();
  for (const auto& b : brands) a.push_back(brand_to_json(b));
  return a;
}

Result<Brand> brand_from_json(const Json& v) {
  if (!v.is_object()) return fail("brand must be a JSON object");
  auto id = json::get_string(v, "id");
  if (!id) return fail(id.error());
  auto name = json::get_string(v, "name");
  if (!name) return fail(name.error());
  auto accent = json::get_string(v, "accent");
  if (!accent) return fail(accent.error());
  bool is_default = false;
  // Only a missing key means false. A key that is present has to pass get_bool, otherwise the
  // whole brand is refused.
  if (v.contains("is_default")) {
    auto d = json::get_bool(v, "is_default");
    if (!d) return fail(d.error());
    is_default = *d;
  }
  return Brand{std::move(*id), std::move(*name), std::move(*accent), is_default};
}

Result<std::vector<Brand>> parse_brands(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return fail(v.error());
  if (!v->is_array()) return fail("brands must be a JSON array");
  std::vector<Brand> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto b = brand_from_json(e);
    // One bad entry fails the whole list, so load_brands never returns part of a file: two good
    // brands and one without an accent give the fallback brand alone.
    if (!b) return fail(b.error());
    out.push_back(std::move(*b));
  }
  return out;
}

std::vector<Brand> load_brands(const std::filesystem::path& brands_path) {
  auto bytes = files::read_all(brands_path);
  if (bytes) {
    auto brands = parse_brands(*bytes);
    if (brands && !brands->empty()) return std::move(*brands);
  }
  return {fallback_brand()};
}

void save_brands(const std::filesystem::path& brands_path, const std::vector<Brand>& brands) {
  if (brands.empty()) return;
  if (brands_path.has_parent_path()) {
    // The error code keeps a failure here from throwing. If the folder is still missing, the write
    // below fails and is logged.
    std::error_code ec;
    std::filesystem::create_directories(brands_path.parent_path(), ec);
  }
  auto bytes = json::dump_pretty(brands_to_json(brands));
  if (!bytes) {
    log::warn(kTarget, "could not encode brands", {{"error", bytes.error()}});
    return;
  }
  if (auto written = files::write_atomic(brands_path, *bytes); !written) {
    log::warn(kTarget, "could not save brands", {{"error", written.error()}});
  }
}

std::optional<std::string> read_record_brand_file(const std::filesystem::path& record_brand_path) {
  auto bytes = files::read_all(record_brand_path);
  if (!bytes) return std::nullopt;
  // Trimming matters because choose_record_brand compares ids exactly: "work" followed by a line
  // break would match no brand.
  return std::string(text::trim(*bytes));
}

Result<void> save_record_brand_file(const std::filesystem::path& record_brand_path, std::string_view id) {
  return files::write_atomic(record_brand_path, id);
}

// With brands a, b (default) and c, the candidate "c" gives c, while "x" or no candidate gives b.
// If none were marked default, the answer would be a.
std::string choose_record_brand(const std::optional<std::string>& candidate, const std::vector<Brand>& brands) {
  if (candidate) {
    for (const auto& b : brands)
      if (b.id == *candidate) return b.id;
  }
  for (const auto& b : brands)
    if (b.is_default) return b.id;
  if (!brands.empty()) return brands.front().id;
  return fallback_brand().id;
}

}  // namespace klavora::app
