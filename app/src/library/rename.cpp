/*
 * Turns a typed name into a file name in the capture's own folder and renames the file to it.
 * Planning works on the path and text alone, and applying the plan is the step that reaches the
 * disk, so a bad name fails before any file is touched.
 */
#include "library/rename.h"

#include <algorithm>

#include "core/utf8.h"
#include "klavora/base/text.h"
#include "library/fs_probe.h"
#include "klavora/base/no_replace.h"

namespace klavora::app::library {
namespace {

constexpr std::string_view kNameTaken = "a file with that name already exists";

// Changes only A to Z and keeps the byte length, so sizes measured on the original text also fit
// the lowered one.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string clean_typed_name(std::string_view typed) {
  const std::string valid = utf8::lossy(typed);
  const std::string_view trimmed = utf8::trim_space(valid);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    char32_t cp = utf8::next(trimmed, pos);
    if (cp == U'/' || cp == U':' || cp == U'\\' || utf8::is_control(cp)) continue;
    utf8::append(out, cp);
  }
  // A name made of dots only gives npos, which min turns into the full size: everything is erased
  // and the caller sees an empty name.
  out.erase(0, std::min(out.find_first_not_of('.'), out.size()));
  return out;
}

Result<RenamePlan> plan_rename(const std::filesystem::path& current_path, std::string_view typed_name) {
  const std::string cleaned = clean_typed_name(typed_name);
  if (cleaned.empty()) return fail("a name is needed");

  const std::filesystem::path current_name = current_path.filename();
  std::string ext = utf8::lossy(current_name.extension().native());
  if (!ext.empty()) ext.erase(0, 1);  // the dot

  std::string head = cleaned;  // the part before ".<ext>"
  std::string suffix;          // ".<ext>" as it ends the new name
  if (!ext.empty()) {
    const std::string dot_ext = "." + ext;
    if (ascii_lower(cleaned).ends_with(ascii_lower(dot_ext))) {
      // Taken from the typed text, so its letter case stays: "clip.MP4" for an .mp4 file splits
      // into "clip" and ".MP4".
      suffix = cleaned.substr(cleaned.size() - dot_ext.size());
      head = cleaned.substr(0, cleaned.size() - dot_ext.size());
    } else {
      suffix = dot_ext;
    }
  }
  if (head.size() + suffix.size() > kMaxFileNameBytes) {
    if (suffix.size() >= kMaxFileNameBytes) return fail("a name is needed");
    // Only the head is shortened: with ".png" and the 255-byte limit, 251 bytes are left for it.
    // It can come out empty when its first character does not fit in the room left.
    head = std::string(text::cut_utf8(head, kMaxFileNameBytes - suffix.size()));
    if (head.empty()) return fail("a name is needed");
  }

  if (!current_path.has_parent_path()) return fail("capture has no folder");
  RenamePlan plan;
  plan.new_file_name = head + suffix;
  plan.new_path = current_path.parent_path() / plan.new_file_name;
  plan.unchanged = plan.new_path == current_path;
  return plan;
}

Result<void> apply_rename(const std::filesystem::path& current_path, const RenamePlan& plan) {
  // Must come before the look at the target: an unchanged path names the file itself, which would
  // be reported as taken.
  if (plan.unchanged) return ok();
  // An early answer for the common case; a file that appears after this look is caught by the
  // rename below, which gives the same text.
  if (has_metadata(plan.new_path)) return fail(std::string(kNameTaken));
  auto r = files::rename_no_replace(current_path, plan.new_path);
  if (!r) {
    if (r.error().kind == files::RenameFailure::target_exists) return fail(std::string(kNameTaken));
    return fail(r.error().text);
  }
  return ok();
}

Result<RenamePlan> rename_capture_file(const std::filesystem::path& current_path, std::string_view typed_name) {
  auto plan = plan_rename(current_path, typed_name);
  if (!plan) return plan;
  if (auto r = apply_rename(current_path, *plan); !r) return fail(r.error());
  return plan;
}

}  // namespace klavora::app::library
