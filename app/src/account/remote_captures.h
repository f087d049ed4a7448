#pragma once
// The account's shared captures as the service lists them (the newest 25), cached in AppState
// `remote`, and the two actions the popover offers on those that have no capture in the local library:
// copy the share link, open the share page.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_args.h"
#include "core/state/capture_item.h"
#include "klavora/base/result.h"
#include "klavora/upload/records.h"

namespace klavora::app {

class App;
struct AppState;

inline constexpr std::uint32_t kRemoteListLimit = 25;
inline constexpr std::string_view kUnknownRemote = "unknown capture";
inline constexpr std::string_view kRemoteNotAWebLink = "the share link is not a web address";

// Starts a refresh of the cache on a thread of its own and returns at once. Without the account's
// bearer token nothing is asked and nothing changes; a service failure is logged ("history from the
// service") and keeps the earlier cache; a success replaces the cache whole and broadcasts.
void refresh_remote(App& app);

// The body of one refresh, on the calling thread (blocks for one request; no lock held meanwhile).
void refresh_remote_blocking(App& app);

// Refreshes started by `refresh_remote` that have not finished yet.
std::size_t remote_refreshes_running(const AppState& state);

// The cached captures no local capture links to — none has a share link ending in "/b/" + the
// capture's id (bytes compared, nothing normalised) — in cache order.
std::vector<upload::RemoteGrab> remote_only(const std::vector<upload::RemoteGrab>& cached,
                                            const std::vector<CaptureItem>& local);

// The share link of the first cached capture with exactly this id, or "unknown capture".
Result<std::string> remote_url(App& app, std::string_view id);

// The clipboard holds the cached capture's share link ("app_link_copied" {kind "remote"}).
Result<void> copy_remote_link(App& app, std::string_view id);
// The popover hides and the share page opens in the browser ("app_share_page_opened" {kind "remote"}).
Result<void> open_remote_link(App& app, std::string_view id);

// Commands `copy_remote_link` and `open_remote_link` (`id`): null or the error text.
Result<Json> copy_remote_link_command(App& app, const Args& args);
Result<Json> open_remote_link_command(App& app, const Args& args);

}  // namespace klavora::app
