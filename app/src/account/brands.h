#pragma once
// Brands of the account (brands.json) and the brand new captures are filed under ("record-quib").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/account.h"
#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"

namespace klavora::app {

inline constexpr const char* kBrandsFileName = "brands.json";
inline constexpr const char* kRecordBrandFileName = "record-quib";

// "personal" / "Personal" / "#EC008C", marked default: stands in whenever no usable brands.json exists.
Brand fallback_brand();

json::Json brand_to_json(const Brand& brand);
json::Json brands_to_json(const std::vector<Brand>& brands);

// "id", "name", "accent" required strings; "is_default" optional (false when absent); other keys skipped.
Result<Brand> brand_from_json(const json::Json& value);

// Exactly one JSON array of brands (white space around it allowed); a key given twice is an error.
Result<std::vector<Brand>> parse_brands(std::string_view text);

// The stored brands; a missing, unreadable, invalid or empty file gives the fallback brand alone.
// Never empty. Nothing is logged or written.
std::vector<Brand> load_brands(const std::filesystem::path& brands_path);

// Writes brands.json whole (pretty, 2-space indent, no final line break), creating missing parent
// folders. An empty list is never written. Failures are logged as warnings only.
void save_brands(const std::filesystem::path& brands_path, const std::vector<Brand>& brands);

// The text of "record-quib" with surrounding white space trimmed; none when it cannot be read.
std::optional<std::string> read_record_brand_file(const std::filesystem::path& record_brand_path);

// Writes the id's exact bytes (no line break) to "record-quib". The caller may ignore a failure.
Result<void> save_record_brand_file(const std::filesystem::path& record_brand_path, std::string_view id);

// The record brand: the candidate when it is exactly the id of one of the brands; otherwise the first
// brand marked default; otherwise the first brand (the fallback brand's id for an empty list).
// Used at start with the file's text and after every change of the brand list with the current id.
std::string choose_record_brand(const std::optional<std::string>& candidate, const std::vector<Brand>& brands);

}  // namespace klavora::app
