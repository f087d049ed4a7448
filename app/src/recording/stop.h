#pragma once
// Stopping a recording (the file joined, the pointer track written, the item in the library, its
// thumbnail and its announcement) and restarting one (the take goes to the Trash and the same area
// is recorded again).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/state/capture_item.h"
#include "klavora/base/result.h"
#include "klavora/capture/backend.h"

namespace klavora::app {

class App;

inline constexpr const char* kNotRecording = "not recording";
inline constexpr const char* kRecordingSavedTitle = "Recording saved";
inline constexpr const char* kRecordingSavedBody = "Path copied to your clipboard · click to open";
inline constexpr std::uint32_t kRestartPauseMs = 120;
// The notice of a recording that ended because it could not be written (a full disk).
inline constexpr const char* kRecordingCutShortTitle = "Recording stopped";
inline constexpr const char* kRecordingCutShortSuffix = " \u00B7 what was recorded until then is saved";
inline constexpr std::uint64_t kRecordingCutShortNoticeMs = 8000;

// The analytics duration bucket of a stopped recording ("<10s" ... "30m+"); the size bucket is the
// upload queue's `size_bucket`.
std::string_view duration_bucket(double seconds);

// Closes the recording's windows, stops the session and adds the new item to the library. Blocks
// while the engine joins the segments: call it on the blocking pool.
Result<CaptureItem> do_stop_recording(App& app);

// Ends the running recording because it can no longer be written (`reason`, from the engine): a stop
// like the user's, whose notice then says why; a stop that fails shows its error instead. Only while
// `session` is still the one recording (not after the user's own stop, nor on a later recording).
// Blocking.
void end_unwritable_recording(App& app, const std::weak_ptr<capture::RecordingSession>& session,
                              const std::string& reason);

// Discards the running take (its file goes to the Trash) and starts a new recording of the same
// area and kind. Blocking.
Result<void> restart_recording(App& app);

}  // namespace klavora::app
