#pragma once
// Thumbnails of the running program: making one for a capture and recording it on its item, looking
// up a usable one, and the start-up backfill of the missing ones. The pictures come from the media
// module (videos and images alike).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/thumbs.h"

namespace klavora::app {
class App;
struct AppState;
}  // namespace klavora::app

namespace klavora::app::library {

// The media module's thumbnail operation: "could not read {source} for a thumbnail" when no picture
// came out of the file, "could not write {jpeg}" when the JPEG could not be written.
Result<void> media_thumbnail(const std::filesystem::path& source, const std::filesystem::path& jpeg,
                             std::uint32_t max_edge_px);

// Makes the thumbnail "<thumbs_dir>/<id>.jpg" of the capture file (at most 640 pixels); on success
// records it on the first item with the id, saves captures.json (also when no item has the id any
// more) and broadcasts. A failure is logged ("thumbnail not made" with `id` and `error`) and changes
// nothing. Blocks while the picture is made: call it on a background thread.
void make_thumb(App& app, std::string_view id, const std::filesystem::path& source);
void make_thumb(App& app, std::string_view id, const std::filesystem::path& source, const MakeThumbnail& make);

// Starts an unnamed thread that makes the thumbnail of a new or changed capture and then broadcasts
// the state once more (after a recording stops, a screenshot is taken or an annotation is saved).
// Starts nothing once finish_thumb_writes was called (the next start's backfill makes it).
void spawn_make_thumb(App& app, std::string id, std::filesystem::path source);

// The program is leaving: no thumbnail thread starts from now on, the backfill stops before its next
// capture, and this waits up to `limit` for the thumbnails being made (and their index saves) to be
// done. Answers whether every such thread is done with the App. Call it while the shell still runs.
bool finish_thumb_writes(App& app, std::chrono::milliseconds limit);

// The item's thumbnail when the item exists, has one and the file is still there.
std::optional<std::filesystem::path> item_thumb(App& app, std::string_view id);

// Starts one unnamed thread that makes, one after another, the thumbnail of every shown capture (the
// first 50) whose file exists and that has no usable thumbnail. Starts nothing when there is no such capture
// or the program is leaving; answers whether a thread was started. The caller does not wait for it.
bool backfill_thumbs(App& app);
bool backfill_thumbs(App& app, MakeThumbnail make);

}  // namespace klavora::app::library
