#pragma once
// Commands that change one capture of the library: delete (file to the Trash, entry gone), rename
// (the file in its folder), move (to another brand) and applying the title the service suggested.
// Each answers its value or the error text the front end shows unchanged.
#include <string_view>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"
#include "library/trash.h"

namespace klavora::app {
class App;
}

namespace klavora::app::library {

inline constexpr std::string_view kUnknownCapture = "unknown capture";
inline constexpr std::string_view kUnknownBrand = "unknown Quib";
inline constexpr std::string_view kNoSuggestedTitle = "this capture has no suggested title";

// Moves the capture's file to the Trash (a file already gone is skipped; it is never deleted instead),
// sends "app_item_deleted" {kind, shared}, drops its upload stage and queue entry (waking the upload
// worker) and every library entry with the id, saves and broadcasts. When the Trash refuses the file,
// its text is the answer and nothing else changes.
Result<void> delete_item(App& app, std::string_view id);
Result<void> delete_item(App& app, std::string_view id, Trash& trash);

// Gives the capture's file the typed name in the same folder, keeping its extension, never over
// another file; sends "app_item_renamed" {kind}, updates the item, saves and broadcasts; answers the
// updated item. The current name answers the item unchanged and does nothing else.
Result<CaptureItem> rename_item(App& app, std::string_view id, std::string_view name);

// Files the capture under the brand: "unknown Quib" (nothing sent) for a brand that does not exist;
// else sends "app_item_moved", sets `brand_id`, saves and broadcasts ("unknown capture" when the
// capture is gone; the index is saved and the state broadcast all the same).
Result<void> move_item(App& app, std::string_view id, std::string_view brand_id);

// Renames the capture to its suggested title, clears the suggestion and, for a shared capture with a
// signed-in account, asks the service to show the title (exactly as suggested) on the share page; a
// failure there is only logged ("share page keeps its old title"). Answers the item as renamed (it
// still carries the suggestion). Blocks on the service: run it on the blocking pool.
Result<CaptureItem> use_suggested_title(App& app, std::string_view id);

}  // namespace klavora::app::library
