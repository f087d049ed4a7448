#pragma once
// The page's built-in updater commands over the updater facility. Each runs on the blocking pool (it
// waits for the network or the disk) and answers through `reply`:
//   "plugin:updater|check" {}                      -> null, or {rid, currentVersion, version, date, body}
//   "plugin:updater|download" {rid}                -> null; the verified package stays with the handle
//   "plugin:updater|install" {rid}                 -> null; needs a download first
//   "plugin:updater|download_and_install" {rid}    -> null
//   "plugin:resources|close" {rid}                 -> null; forgets the handle and its package
// Installing replaces the program's file; restarting is the page's next call ("plugin:process|restart").
// Which windows may call these is the capability check's business, done before they get here.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "klavora/base/json.h"
#include "klavora/base/result.h"
#include "klavora/updater/updater.h"

namespace klavora::shell {

class UpdaterCommands {
 public:
  using Answer = std::function<void(Result<json::Json>)>;
  // `run` starts work off the main thread (the blocking pool in the program, anything in tests).
  UpdaterCommands(std::shared_ptr<updater::Updater> facility, std::function<void(std::function<void()>)> run);

  static bool handles(const std::string& name);
  void call(const std::string& name, const json::Json& args, Answer reply);

  // Handles kept at most; the oldest is forgotten beyond this.
  static constexpr std::size_t kMaxHandles = 8;

 private:
  struct Handle {
    updater::AvailableUpdate update;
    std::optional<std::string> package;
  };
  Result<json::Json> check();
  Result<json::Json> download(std::uint32_t rid, bool then_install);
  Result<json::Json> install(std::uint32_t rid);
  Result<json::Json> close(std::uint32_t rid);

  std::shared_ptr<updater::Updater> facility_;
  std::function<void(std::function<void()>)> run_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Handle>> handles_;
  std::uint32_t next_rid_ = 1;
  std::mutex install_mutex_;  // one download-and-install at a time
};

}  // namespace klavora::shell
