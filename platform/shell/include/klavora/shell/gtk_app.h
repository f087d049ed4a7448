#pragma once
// Runs the program on the GTK/WebKitGTK shell: the single-instance guard first, then GTK, the declared
// windows, the setup hook and the event loop on the calling (main) thread.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/shell/shell.h"
#include "klavora/updater/updater.h"

namespace klavora::shell {

struct ServedAsset {
  std::string body;
  std::string content_type;
};

struct ShellConfig {
  std::string identifier;  // names the single-instance lock and the autostart entry
  std::string product_name;
  std::string app_version;             // answered to the page's version query
  std::filesystem::path executable;    // restart target and autostart Exec
  std::filesystem::path web_data_dir;  // persistent website data of the pages
  // The program's data folder (empty: none): one instance at a time uses it, whatever its runtime folder.
  std::filesystem::path data_dir;
  // Answers a request of our own page scheme (app://localhost/<path>).
  std::function<ServedAsset(std::string_view path)> serve_page;
  // Whether the page may load this local file (asset://localhost/<percent-encoded absolute path>).
  std::function<bool(const std::filesystem::path& path)> asset_allowed;
  // Sent as the Content-Security-Policy header of every page answer; empty: none.
  std::string content_security_policy;
  // Whether a window may call a built-in command of the shell.
  std::function<bool(std::string_view label, std::string_view command, bool local_origin)> builtin_allowed;
  // Windows the shell creates at start (hidden ones are only shown by the program).
  std::vector<WindowOptions> declared_windows;
  // WebKit's made-up cameras in place of real ones, for tests only (never in a release run).
  bool mock_capture_devices = false;
  // The updater facility behind the page's updater commands and the program's self-update; none: off.
  std::shared_ptr<updater::Updater> updater;
};

enum class StartOutcome { ran, handed_over };

struct RunResult {
  StartOutcome outcome = StartOutcome::ran;
  int exit_status = 0;
};

// `ready` receives the shell before the setup hook runs (the setup hook may use it).
// Errors: the shell could not start (no display, ...) or the setup hook failed.
Result<RunResult> run_gtk_shell(ShellConfig config, Hooks hooks, std::function<void(Shell&)> ready);

// The page address scheme of our own pages.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";
inline constexpr const char* kAssetScheme = "asset";

}  // namespace klavora::shell
