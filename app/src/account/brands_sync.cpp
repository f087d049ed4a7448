#include "account/brands_sync.h"

#include <utility>

#include "account/service_access.h"
#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"

namespace klavora::app {

Brand brand_from_quib(upload::Quib quib) {
  return Brand{std::move(quib.id), std::move(quib.name), std::move(quib.accent), quib.is_default};
}

std::vector<Brand> cached_brands(App& app) { return app.state().brands.get(); }

std::string current_record_brand(AppState& state) { return state.record_brand_id.get(); }

std::filesystem::path record_brand_path(const AppState& state) {
  return state.settings_path.parent_path() / kRecordBrandFileName;
}

Result<std::optional<std::vector<upload::Quib>>> fetch_quibs_blocking(App& app) {
  using Answer = std::optional<std::vector<upload::Quib>>;
  const std::string service_url = service_url_setting(app);
  auto token = account_token(app);
  if (!token) return Answer{};
  auto client = account_client(service_url, std::move(*token));
  if (!client) return fail(client.error());
  auto quibs = client->quibs();
  if (!quibs) return fail(quibs.error().text());
  return Answer{std::move(*quibs)};
}

std::vector<Brand> apply_quibs(App& app, std::vector<upload::Quib> quibs) {
  // An empty answer never wipes the account's brands: the list, brands.json and the record brand stay.
  if (quibs.empty()) return cached_brands(app);
  AppState& state = app.state();

  std::vector<Brand> brands;
  brands.reserve(quibs.size());
  for (auto& quib : quibs) brands.push_back(brand_from_quib(std::move(quib)));

  // One writer for brands.json: the list is stamped under its lock and written after it (newest wins).
  bool changed = false;
  const std::uint64_t stamp = state.brands.with([&](std::vector<Brand>& held) {
    changed = held != brands;
    held = brands;
    return state.brands_file.stamp();
  });
  state.brands_file.write(stamp, [&] { save_brands(state.brands_path, brands); });  // logs its own failure
  state.record_brand_id.with([&](std::string& id) {
    std::string chosen = choose_record_brand(id, brands);
    if (chosen != id) changed = true;
    id = std::move(chosen);
  });
  // The same brands again (every heartbeat, every opening of the brand menu) change nothing the views show.
  if (changed) state_changed(app);
  return brands;
}

Result<void> set_record_brand(App& app, std::string_view id) {
  AppState& state = app.state();
  auto held = [&](const std::vector<Brand>& brands) {
    for (const auto& b : brands)
      if (b.id == id) return true;
    return false;
  };
  if (!state.brands.with(held)) return fail(std::string(kUnknownBrand));

  // A refresh may have replaced the list since the check; the id is stored all the same.
  struct Picked {
    bool is_default = false;
    std::size_t count = 0;
  };
  Picked picked = state.brands.with([&](const std::vector<Brand>& brands) {
    Picked p;
    p.count = brands.size();
    for (const auto& b : brands)
      if (b.id == id && b.is_default) p.is_default = true;
    return p;
  });
  track(app, "app_quib_picked", json::Json{{"default", picked.is_default}, {"quibs", picked.count}});

  const std::uint64_t stamp = state.record_brand_id.with([&](std::string& held) {
    held = std::string(id);
    return state.record_brand_file.stamp();
  });
  // A failed write is logged; the choice still holds until the program stops.
  state.record_brand_file.write(stamp, [&] { (void)save_record_brand_file(record_brand_path(state), id); });
  state_changed(app);
  return ok();
}

Result<Json> refresh_brands_command(App& app, const Args&) {
  // The dispatcher already runs this command on the blocking pool.
  auto quibs = fetch_quibs_blocking(app);
  if (!quibs) return fail(quibs.error());
  std::vector<Brand> brands = *quibs ? apply_quibs(app, std::move(**quibs)) : cached_brands(app);
  return brands_to_json(brands);
}

Result<Json> set_record_brand_command(App& app, const Args& args) {
  if (auto set = set_record_brand(app, args.text("id")); !set) return fail(set.error());
  return Json(nullptr);
}

}  // namespace klavora::app
