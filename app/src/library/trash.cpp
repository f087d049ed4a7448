/*
 * Decides from a path's file type whether it may go to the Trash, then moves it and reports which
 * outcome applied.
 */
#include "library/trash.h"

#include <system_error>

namespace klavora::app::library {

std::optional<std::string> not_a_capture_file(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
    case fs::file_type::symlink: return std::nullopt;
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: break;
  }
  // A failed query gives a type that falls to the default case, so ec picks the wording here.
  if (ec) return "something that cannot be examined (" + ec.message() + ")";
  return "not a regular file";
}

Result<TrashOutcome> trash_capture_file(Trash& trash, const std::filesystem::path& path) {
  std::error_code ec;
  // Tested first because not_a_capture_file also answers none for a missing path, which would then
  // be handed to the Trash.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
    return TrashOutcome::already_gone;
  if (not_a_capture_file(path)) return TrashOutcome::left_alone;
  if (auto r = trash.move_to_trash(path); !r) return fail(r.error());
  return TrashOutcome::moved;
}

}  // namespace klavora::app::library
