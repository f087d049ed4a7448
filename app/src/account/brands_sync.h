#pragma once
// The account's brands as the running program holds them: the list in AppState (refreshed from the
// service and saved to brands.json) and the record brand, the brand every new capture is filed under.
//
// Each lock (settings, `brands`, `record_brand_id`) is taken alone and briefly; brands.json is written
// with no lock held, so refreshes from the heartbeat and from the front end may overlap: the list held
// is the one stored last.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/brands.h"
#include "core/command_args.h"
#include "klavora/base/result.h"
#include "klavora/upload/records.h"

namespace klavora::app {

class App;
struct AppState;

inline constexpr std::string_view kUnknownBrand = "unknown Quib";

// The service's record of a brand, field by field; its logo address is dropped.
Brand brand_from_quib(upload::Quib quib);

// A copy of the held list (never empty once the program has started).
std::vector<Brand> cached_brands(App& app);

// A copy of the record brand's id.
std::string current_record_brand(AppState& state);

// "record-quib", beside settings.json.
std::filesystem::path record_brand_path(const AppState& state);

// The account's brands on the service (GET "/v1/quibs"), possibly none. Nothing (and no request)
// unless `pass_auth` hands out the account's bearer token; the error is the service client's display
// text. Blocks for at most one request: call it off the main thread, with no lock held.
Result<std::optional<std::vector<upload::Quib>>> fetch_quibs_blocking(App& app);

// Takes over the service's list: an empty one changes nothing and answers the held list. Otherwise
// the held list is replaced whole (service order), brands.json rewritten (a failure only logged), the
// record brand moved to the first default brand (else the first brand) when the list lost it — the
// file "record-quib" is left as it is — and the state broadcast. Answers the list now held.
std::vector<Brand> apply_quibs(App& app, std::vector<upload::Quib> quibs);

// Makes the brand with exactly this id the record brand: "unknown Quib" when no held brand has it.
// Sends "app_quib_picked" {default, quibs}, writes "record-quib" (a failure is ignored), stores the id
// and broadcasts.
Result<void> set_record_brand(App& app, std::string_view id);

// Command `refresh_brands`: the list after a refresh from the service; the held list when no account
// is signed in; the client's error text when the service fails (nothing changes then).
Result<Json> refresh_brands_command(App& app, const Args& args);

// Command `set_record_brand` (`id`): null, or "unknown Quib".
Result<Json> set_record_brand_command(App& app, const Args& args);

}  // namespace klavora::app
