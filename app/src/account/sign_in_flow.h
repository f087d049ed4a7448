#pragma once
// Signing in through the browser and out again, and opening pages of the product's web site.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::app {

class App;
struct AppState;

inline constexpr std::uint64_t kSignInWaitMs = 300'000;  // how long the browser may take to come back

// Starts a sign-in on a thread of its own and returns at once: hides the popover, marks `signing_in`
// and broadcasts. The outcome reaches the user as a notice and through the state snapshot.
void start_sign_in(App& app);

// Forgets the account (tokens, account.json, the remote list), marks that the next sign-in must ask
// for a fresh login and lets the upload queue go on with whatever credentials remain.
void sign_out(App& app);

// Opens the web site, or one of its pages, in the default browser; the opener's error text on failure.
Result<void> open_site(App& app, const std::optional<std::string>& path);

// The URL `open_site` opens, and the path it reports to analytics.
std::string site_page_url(std::string_view site, const std::optional<std::string>& path);
std::string site_path_property(const std::optional<std::string>& path);

// The body of the "Signed in" notice for an account greeted as `who` with `queued` captures queued.
std::string signed_in_body(std::string_view who, std::uint64_t queued);

// Sign-in threads still running (tests wait for none before they tear the application down).
std::size_t sign_ins_running(const AppState& state);

}  // namespace klavora::app
