#include "prompter/prompter_file.h"

#include <chrono>
#include <system_error>

#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "library/no_replace.h"

namespace klavora::app::prompter {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::prompter";

std::int64_t unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Moves an unusable file to a free name beside it.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  const std::string base = path.native() + ".unreadable-" + std::to_string(unix_ms());
  for (int n = 1; n <= 100; ++n) {
    std::filesystem::path target = n == 1 ? base : base + "-" + std::to_string(n);
    auto moved = library::rename_no_replace(path, target);
    if (moved) return target;
    if (moved.error().kind != library::RenameFailure::target_exists) return fail(moved.error().text);
  }
  return fail("no free name beside the file");
}

// True when the file is in the way of a write: it exists (or cannot be asked) and is no document.
bool holds_something_else(const std::filesystem::path& path) {
  auto text = files::read_all(path);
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
  auto text = encode_doc(doc);
  if (!text) {
    log::warn(kTarget, "teleprompter script not serialized", {{"error", text.error()}});
    return;
  }
  if (holds_something_else(path)) {
    auto moved = set_aside(path);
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
