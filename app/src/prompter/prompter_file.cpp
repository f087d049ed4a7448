/*
 * Reads and writes the document as one small file, with encode_doc and read_doc doing the
 * conversion. Reading turns each failure into the default document. Writing encodes first, then
 * moves an unusable file out of the way, then replaces the target.
 */
#include "prompter/prompter_file.h"

#include <system_error>

#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "klavora/base/no_replace.h"

namespace klavora::app::prompter {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::prompter";

// True when the file is in the way of a write: it exists (or cannot be asked) and is no document.
bool holds_something_else(const std::filesystem::path& path) {
  auto text = files::read_all(path);
  // A missing file blocks nothing; another read error counts as in the way, since the content
  // can't be judged.
  if (!text) return !files::is_not_found(text.error());
  return !read_doc(*text).has_value();
}

}  // namespace

std::filesystem::path file_path(const std::filesystem::path& settings_path) {
  return settings_path.parent_path() / "prompter.json";
}

PrompterDoc read_file(const std::filesystem::path& path) {
  auto text = files::read_all(path);
  if (!text) return PrompterDoc{};
  return read_doc(*text).value_or(PrompterDoc{});
}

void write_file(const std::filesystem::path& path, const PrompterDoc& doc) {
  // Encoding comes before the disk is touched, so a script that can't be encoded leaves the stored
  // file where it is.
  auto text = encode_doc(doc);
  if (!text) {
    log::warn(kTarget, "teleprompter script not serialized", {{"error", text.error()}});
    return;
  }
  if (holds_something_else(path)) {
    auto moved = files::set_aside(path);
    if (!moved) {
      log::warn(kTarget, "teleprompter script not saved",
                {{"error", "an unreadable prompter.json could not be moved aside: " + moved.error()}});
      return;
    }
    log::warn(kTarget, "unreadable teleprompter file set aside", {{"path", moved->string()}});
  }
  if (auto written = files::write_atomic(path, *text); !written)
    log::warn(kTarget, "teleprompter script not saved", {{"error", written.error()}});
}

}  // namespace klavora::app::prompter
