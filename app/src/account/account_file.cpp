/*
 * Keeps the signed-in account on disk as one JSON file, with marker files beside it whose
 * existence alone carries a yes or no. Loading turns every failure into "no account", while saving
 * either replaces the file or, given no tokens, removes it. The start-up decision combines the
 * two: it takes the loaded account and the state of a marker.
 */
#include "account/account_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {

constexpr std::string_view kTarget = "klavora_desktop_lib::account";

// Presence is stored as an empty file and absence by removing it. The result of unlink is ignored,
// so clearing a marker that does not exist does nothing.
void set_marker(const std::filesystem::path& account_path, const char* name, Marker state) {
  auto path = marker_path(account_path, name);
  if (state == Marker::present) {
    (void)files::write_atomic(path, "");
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

std::optional<Tokens> load_account(const std::filesystem::path& account_path) {
  auto bytes = files::read_all(account_path);
  if (!bytes) return std::nullopt;
  auto tokens = parse_tokens(*bytes);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

void save_account(const std::filesystem::path& account_path, const std::optional<Tokens>& tokens) {
  if (!tokens) {
    ::unlink(account_path.c_str());
    return;
  }
  // Encoding comes before any file access, so tokens that cannot be encoded leave the stored
  // account as it was.
  auto bytes = json::dump_pretty(tokens_to_json(*tokens));
  if (!bytes) {
    log::warn(kTarget, "could not encode account", {{"error", bytes.error()}});
    return;
  }
  if (auto written = files::write_atomic(account_path, *bytes, 0600); !written) {
    log::warn(kTarget, "could not save account", {{"error", written.error()}});
    ::chmod(account_path.c_str(), 0600);
  }
}

std::filesystem::path marker_path(const std::filesystem::path& account_path, const char* marker_name) {
  return account_path.parent_path() / marker_name;
}

void mark_session_ended(const std::filesystem::path& account_path, Marker state) {
  set_marker(account_path, kSessionEndedMarker, state);
}

void mark_signed_out(const std::filesystem::path& account_path, Marker state) {
  set_marker(account_path, kSignedOutMarker, state);
}

Marker marker_state(const std::filesystem::path& account_path, const char* marker_name) {
  // With an error code passed in, exists does not throw; a path that cannot be examined reads as
  // absent.
  std::error_code ec;
  return std::filesystem::exists(marker_path(account_path, marker_name), ec) ? Marker::present : Marker::absent;
}

bool needs_signin_at_start(const std::optional<Tokens>& account, Marker session_ended) {
  return !account.has_value() && session_ended == Marker::present;
}

}  // namespace klavora::app
