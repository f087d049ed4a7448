#include "library/trash.h"

#include "library/fs_probe.h"

namespace klavora::app::library {

Result<TrashOutcome> trash_capture_file(Trash& trash, const std::filesystem::path& path) {
  if (!has_metadata(path)) return TrashOutcome::already_gone;
  if (auto r = trash.move_to_trash(path); !r) return fail(r.error());
  return TrashOutcome::moved;
}

}  // namespace klavora::app::library
