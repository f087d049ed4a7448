#pragma once
// Recovery of interrupted recordings. A recording is written as hidden segment files
// (".<stem>.part<n>.mp4") beside its output and joined only when it stops; when the program ends
// while a recording runs, or a stop cannot join, the segments stay behind. At start-up they are found
// here and joined into a visible recording, or, when joining fails, each readable segment gets a
// visible name of its own. This half works on files and paths only; the application turns the
// results into library items.
//
// Nothing the user has is ever replaced: the joined file goes to a name that is claimed exclusively
// first, and a kept segment is moved to a free name without replacing anything that appears there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/capture/error.h"
#include "klavora/capture/types.h"

namespace klavora::capture::recovery {

// One interrupted recording.
struct Interrupted {
  std::string stem;                                              // the output's name without extension
  std::vector<std::filesystem::path> parts;                      // its segment files, ascending number
  std::optional<std::chrono::system_clock::time_point> started;  // creation time of the first part,
                                                                 // else its modification time
  bool operator==(const Interrupted&) const = default;
};

// The stem and number a segment file name carries.
struct SegmentName {
  std::string stem;
  std::uint32_t number = 0;
  bool operator==(const SegmentName&) const = default;
};

// Reads a segment file name (already valid UTF-8): it starts with "." and ends with ".mp4" (case
// matters); the last ".part" between them splits it into a non-empty stem and a decimal number that
// fits in 32 bits unsigned, may carry one leading "+" and is not 0. Anything else is none.
std::optional<SegmentName> parse_segment_name(std::string_view file_name);

// The interrupted recordings in `folder` (not its subfolders), sorted by stem byte for byte. Only
// regular files count: a symbolic link or a folder named like a segment is ignored. A folder that
// cannot be listed gives an empty list.
std::vector<Interrupted> find_interrupted(const std::filesystem::path& folder);

// Recovers one interrupted recording in `folder`: joins its readable segments into the file named by
// free_name(folder, stem) and deletes them, or, when joining fails, moves each readable segment to
// free_name(folder, "<stem> part <i>"). A segment that the join could read only in part (damaged
// data stopped it before pictures that are still in the file) is not deleted but moved to that name
// beside the recording (and logged). After a join, the
// empty file and the hidden temporary file that an earlier recovery cut short during its join left at
// the names before the one used are removed. Unreadable segments stay where they are (and are found
// again next time). Answers what was recovered: nothing, the joined file, or one file per kept segment.
// Blocks while the media module works; call it on a thread that may wait.
std::vector<RecordingResult> recover_interrupted(const std::filesystem::path& folder, const Interrupted& interrupted);

// A stop joins the segments into ".<stem>.joined.mp4" (or ".<stem>.joined-<k>.mp4", k from 2 to 100)
// before it takes the output's name, and the media module writes that through its own temporary file
// beside it ("." + that name + ".XXXXXX" + ".tmp"; older versions left off ".tmp"). A program that
// ends during the join leaves them behind. This
// reads such a name and answers the stem, or none for any other name.
std::optional<std::string> parse_join_leftover_name(std::string_view file_name);

// Removes the join leftovers in `folder` (regular files only) whose recording has no segment left there:
// once its segments are recovered or gone, nothing needs them. Answers the paths removed.
std::vector<std::filesystem::path> remove_join_leftovers(const std::filesystem::path& folder);

// The first recovered-file name in `folder` that nothing occupies (a dangling symbolic link counts as
// occupying it): "<base>.mp4", then "<base> (recovered).mp4", "<base> (recovered 2).mp4", ...
std::filesystem::path free_name(const std::filesystem::path& folder, std::string_view base_name);

// Claims the first free recovered-file name by creating an empty file there exclusively, so that a
// file appearing meanwhile is never written over; names taken in the meantime are skipped.
CaptureResult<std::filesystem::path> claim_free_name(const std::filesystem::path& folder, std::string_view base_name);

// Moves `from` to the first free recovered-file name for `base_name` in `folder` without ever
// replacing a file there; answers the new path.
CaptureResult<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                       const std::filesystem::path& folder, std::string_view base_name);

}  // namespace klavora::capture::recovery
