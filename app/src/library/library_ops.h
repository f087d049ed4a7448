#pragma once
// The library as the running program reaches it: the `items` list of the application state, its
// folders, and the routines every other part uses to add to it, look into it and change it. These are
// the only writers of `items` and of captures.json: a change runs under the `items` lock and takes a
// numbered copy there; the copy is saved after the lock is let go (an older copy never replaces a
// newer one), and then the windows are told.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"

namespace klavora::app {
class App;
struct AppState;
}  // namespace klavora::app

namespace klavora::app::library {

// The folder for recordings: the `movies_dir` setting when set (unchanged, existing or not), else the
// default Videos/Klavora folder fixed at start-up. Holds the `settings` lock only for the copy.
std::filesystem::path movies_dir(AppState& state);
// The folder for screenshots: the `pictures_dir` setting, else the default Pictures/Klavora folder.
std::filesystem::path pictures_dir(AppState& state);

// A copy of the first item (nearest the front) whose id equals `id` byte for byte, or none.
std::optional<CaptureItem> find_item(App& app, std::string_view id);

// Puts a new capture first (the list keeps the 50 newest), saves captures.json and tells the windows.
void add_item(App& app, CaptureItem item);

// Runs `change` on the first item with the id (nothing when none has it), saves captures.json
// whether or not anything changed, then tells the windows. Answers the changed item.
std::optional<CaptureItem> with_items(App& app, std::string_view id, const std::function<void(CaptureItem&)>& change);

// Takes every item with the id out of the library, saves captures.json and tells the windows.
void remove_items(App& app, std::string_view id);

// Runs `change` on the whole list under the `items` lock and, when it answers true, saves the list it
// leaves (after the lock is let go; a failure is logged as save_items does). Does not tell the
// windows. Answers whether it saved. The one place that writes either.
//
// A save that fails leaves the list in memory as it is and the library marked unsaved
// (`index_unsaved`): the list is written again, whole, by the next change, by a retry a few seconds
// later (again and again until one succeeds) and when the program leaves (`finish_index_writes`). The
// first failure of a change after a successful save tells the user (`tell_index_unsaved`; a retry
// never does); the next successful save logs "capture index saved again".
bool change_items(App& app, const std::function<bool(std::vector<CaptureItem>&)>& change);

// None while captures.json holds the library as it is in memory; else the error of the last failed
// save. Whoever announces a capture or a link asks this first: a library that could not be saved is
// never announced as saved.
std::optional<std::string> index_unsaved(App& app);

// The notice that the library cannot be saved: `title` (by default "Library can't be saved") and the
// reason with "Klavora keeps trying." (warning "library not saved; notice shown", `title`, `error`).
// Nothing once the program is leaving.
inline constexpr const char* kLibraryUnsavedTitle = "Library can't be saved";
void tell_index_unsaved(App& app, const std::string& error, const std::string& title = kLibraryUnsavedTitle);

// The program is leaving (its loop has ended): no retry starts any more, and a library still unsaved
// is written once more. When that fails too, error "capture index could not be saved before
// quitting" (`error`). Answers whether captures.json holds the library.
bool finish_index_writes(App& app);

// Appends the entries the 50-item limit took out of the list to captures-set-aside.jsonl beside the
// index (info "captures set aside" with `count` and `path`). When that fails they stay pending (warning
// "could not set captures aside; the index keeps them", `count`, `error`; at debug when `quiet`) and
// the answer is the error: the caller then leaves captures.json as it is. Runs inside the index
// writer's turn.
Result<void> set_aside_dropped(AppState& state, bool quiet = false);

// The items the windows are shown (the first 50, library_list.h) with their "on disk" marks as last
// looked at (memory only, but for a file never looked at, which is looked at once now); starts a
// background look at their files when one is due.
std::vector<CaptureItem> items_marked(App& app);

// Looks at the shown items' files now and keeps the marks; tells the windows when one changed.
void refresh_disk_marks(App& app);

// Looks at every item's file (stats each; never on the main thread after start-up).
std::map<std::string, bool> read_disk_marks(const std::vector<CaptureItem>& items);

// The two changes the program makes through with_items:
// the user applied the suggested title: it is cleared;
void clear_title_suggestion(App& app, std::string_view id);
// an annotation was saved over a screenshot: new size and dimensions, and no thumbnail until the
// follow-up thread has made the new one.
void record_annotation(App& app, std::string_view id, std::uint64_t bytes, std::uint32_t width, std::uint32_t height);

// A new capture's file, claimed before anything is written into it.
struct NewCaptureFile {
  std::string id;  // "v"/"i" + created_at_ms in hex; no other item of the library has it
  std::uint64_t created_at_ms = 0;
  std::filesystem::path path;  // an empty file created exclusively in the capture folder
  std::string file_name;
};

// An id for a new capture of `kind` that no item of the library and no earlier claim of this run
// carries ("v"/"i" + the time in ms in hex; two captures of the same millisecond get ids one
// millisecond apart), with that time as its creation time.
struct NewCaptureId {
  std::string id;
  std::uint64_t created_at_ms = 0;
};
NewCaptureId claim_capture_id(App& app, CaptureKind kind);

// The name of a new capture, before anything is written: the folder for its kind (created with its
// parents), the name "<label or Recording/Screenshot> <local time>.<mp4/png>" (place_capture_file or
// reserve_capture_path makes it free) and an id as claim_capture_id gives it. Errors carry the file
// system's text.
struct NewCaptureName {
  std::string id;
  std::uint64_t created_at_ms = 0;
  std::filesystem::path folder;
  std::string file_name;
};
Result<NewCaptureName> name_capture(App& app, CaptureKind kind, std::optional<std::string_view> label);

// Claims the file of a new capture: the folder for its kind (created with its parents), the name
// "<label or Recording/Screenshot> <local time>.<mp4/png>", made free with " (2)", " (3)", ... when
// taken, and an id that no item of the library and no earlier claim of this run carries (two captures
// in the same millisecond get ids one millisecond apart). Errors carry the file system's text.
Result<NewCaptureFile> claim_capture_file(App& app, CaptureKind kind, std::optional<std::string_view> label);

}  // namespace klavora::app::library
