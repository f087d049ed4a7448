#pragma once
// account.json and the marker files beside it ("session-ended", "signed-out").
#include <filesystem>
#include <optional>

#include "account/tokens.h"

namespace klavora::app {

inline constexpr const char* kAccountFileName = "account.json";
inline constexpr const char* kSessionEndedMarker = "session-ended";
inline constexpr const char* kSignedOutMarker = "signed-out";

// Whether a marker file is there; a marker's presence is its whole message.
enum class Marker { absent, present };

// The stored account; none when the file is missing, unreadable or not exactly one tokens record.
// Nothing is logged.
std::optional<Tokens> load_account(const std::filesystem::path& account_path);

// With tokens: writes them pretty-printed (2-space indent) through a temporary file created 0600, so
// the file never exists with a wider mode. With none: deletes the file (errors ignored).
// Failures are logged as warnings only.
void save_account(const std::filesystem::path& account_path, const std::optional<Tokens>& tokens);

// The marker files live beside account.json. Writing (empty) or deleting them never fails the caller.
std::filesystem::path marker_path(const std::filesystem::path& account_path, const char* marker_name);
void mark_session_ended(const std::filesystem::path& account_path, Marker state);
void mark_signed_out(const std::filesystem::path& account_path, Marker state);
Marker marker_state(const std::filesystem::path& account_path, const char* marker_name);

// At start: a new sign-in is needed only when no account was loaded and the "session-ended" marker
// exists; an account on disk wins over the marker.
bool needs_signin_at_start(const std::optional<Tokens>& account, Marker session_ended);

}  // namespace klavora::app
