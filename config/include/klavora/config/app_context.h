#pragma once
// What the program knows about itself before any of its own code runs: names, versions, the one
// window the shell creates by itself, the asset scope, the updater's feed and key, and the deployment's
// service addresses. Built once at start and never changed.
#include <string>
#include <vector>

#include "klavora/base/result.h"

namespace klavora::config {

inline constexpr const char* kProductName = "Klavora";
inline constexpr const char* kProductVersion = "0.5.20";  // what the shell and its updater report
inline constexpr const char* kModuleVersion = "0.5.17";   // start-up log line, analytics, User-Agent
inline constexpr const char* kIdentifier = "com.orvendel.klavora";
inline constexpr const char* kOldIdentifier = "com.orvendel.tessil";
inline constexpr const char* kDescription = "Klavora: screen recording and branded video sharing";
inline constexpr const char* kPackageName = "klavora-desktop";

// The popover window "tray", declared here and created hidden by the shell at start.
struct DeclaredWindow {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool focused = false;
  bool resizable = false;
  bool decorations = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the update feed
  std::string public_key;              // base64 minisign public key file; empty: self-update off
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<DeclaredWindow> windows;
  std::vector<std::string> asset_scope;  // globs over $APPDATA, $PICTURE, $VIDEO
  UpdaterConfig updater;
  std::string service_origin;  // "https://host[:port]" (http only for loopback)
  std::string signin_issuer;
  std::string signin_client_id;
  // The pages' Content-Security-Policy: content only from our own schemes (the page, its assets, local
  // files through the asset scheme), and pictures from the service origin (remote captures' posters).
  std::string content_security_policy;
};

// The policy above for a service origin.
std::string content_security_policy(const std::string& service_origin);

// The deployment's service addresses and keys, as the build's cache variables give them.
struct Deployment {
  std::string service_origin;
  std::string signin_issuer;
  std::string signin_client_id;
  std::string update_public_key;
};

// The values compiled into this build.
Deployment compiled_deployment();

// Builds the context from this build's deployment; fails when a deployment value is unusable, with a
// text that says what is wrong with it.
Result<AppContext> build_app_context();
Result<AppContext> build_app_context(const Deployment& deployment);

}  // namespace klavora::config
