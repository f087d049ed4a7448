/*
 * Answers the page's updater commands through numbered handles. A check stores the update it found
 * under a new rid; download and install look that rid up, and the downloaded package stays in the
 * handle between them. mutex_ guards the handle map for short moments, while install_mutex_ is
 * held through the slow download and install work.
 */
#include "updater_commands.h"

#include "klavora/base/json.h"

namespace klavora::shell {
namespace {

std::optional<std::uint32_t> rid_of(const json::Json& args) {
  if (!args.is_object() || !args.contains("rid")) return std::nullopt;
  // The UINT32_MAX limit is what lets the cast below narrow without losing bits. A missing rid
  // gives nothing, which call() turns into an error reply.
  auto v = json::as_u64(args["rid"], UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

UpdaterCommands::UpdaterCommands(std::shared_ptr<updater::Updater> facility,
                                 std::function<void(std::function<void()>)> run)
    : facility_(std::move(facility)), run_(std::move(run)) {}

bool UpdaterCommands::handles(const std::string& name) {
  return name == "plugin:updater|check" || name == "plugin:updater|download" || name == "plugin:updater|install" ||
         name == "plugin:updater|download_and_install" || name == "plugin:resources|close";
}

void UpdaterCommands::call(const std::string& name, const json::Json& args, Answer reply) {
  if (name == "plugin:updater|check") {
    run_([this, reply = std::move(reply)] { reply(check()); });
    return;
  }
  auto rid = rid_of(args);
  if (!rid) {
    reply(fail("missing resource id"));
    return;
  }
  if (name == "plugin:resources|close") {
    reply(close(*rid));
    return;
  }
  // Name and rid are captured by value because the job may run after call() has returned. The last
  // branch takes whatever name is left as download_and_install, so callers must filter with
  // handles() first.
  run_([this, name, rid = *rid, reply = std::move(reply)] {
    if (name == "plugin:updater|download") reply(download(rid, false));
    else if (name == "plugin:updater|install") reply(install(rid));
    else reply(download(rid, true));
  });
}

Result<json::Json> UpdaterCommands::check() {
  if (!facility_) return fail(updater::kOffText);
  auto found = facility_->check();
  if (!found) return fail(found.error());
  if (!*found) return json::Json(nullptr);
  const auto& u = **found;
  std::uint32_t rid;
  {
    std::lock_guard lock(mutex_);
    // Rids count up, so the map's first entry is the oldest: with a limit of 8, storing rid 9
    // drops rid 1, and a later download of rid 1 fails as unknown.
    rid = next_rid_++;
    handles_[rid] = std::make_shared<Handle>(Handle{u, std::nullopt});
    while (handles_.size() > kMaxHandles) handles_.erase(handles_.begin());
  }
  json::Json out = {{"rid", rid},
                    {"currentVersion", facility_->current_version()},
                    {"version", u.version},
                    {"date", u.pub_date ? json::Json(*u.pub_date) : json::Json(nullptr)},
                    {"body", u.notes ? json::Json(*u.notes) : json::Json(nullptr)}};
  return out;
}

Result<json::Json> UpdaterCommands::download(std::uint32_t rid, bool then_install) {
  std::shared_ptr<Handle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(rid);
    if (it == handles_.end()) return fail("unknown update handle");
    // The copied pointer keeps the handle alive if close() or a newer check drops it from the map
    // while the work below runs without mutex_.
    handle = it->second;
  }
  // This lock also covers the handle's package: a second download of the same rid waits here, then
  // finds the bytes and skips the fetch.
  std::lock_guard one(install_mutex_);
  if (!handle->package) {
    auto bytes = facility_->download(handle->update);
    if (!bytes) return fail(bytes.error());
    handle->package = std::move(*bytes);
  }
  if (!then_install) return json::Json(nullptr);
  auto installed = facility_->install(handle->update, *handle->package);
  if (!installed) return fail(installed.error());
  return json::Json(nullptr);
}

Result<json::Json> UpdaterCommands::install(std::uint32_t rid) {
  std::shared_ptr<Handle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(rid);
    if (it == handles_.end()) return fail("unknown update handle");
    handle = it->second;
  }
  std::lock_guard one(install_mutex_);
  if (!handle->package) return fail("the update has not been downloaded");
  auto installed = facility_->install(handle->update, *handle->package);
  if (!installed) return fail(installed.error());
  return json::Json(nullptr);
}

Result<json::Json> UpdaterCommands::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  if (!handles_.erase(rid)) return fail("unknown resource");
  return json::Json(nullptr);
}

}  // namespace klavora::shell
