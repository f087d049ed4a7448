#pragma once
// Shell configuration for page tests: the embedded front end plus one extra test page, the window
// capability of the program, no local files, and a 60 s guard that ends the loop.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klavora/config/app_context.h"
#include "klavora/config/asset_scope.h"
#include "klavora/config/capability.h"
#include "klavora/shell/gtk_app.h"
#include "klavora/web/assets.h"

namespace klavora::testing {

inline shell::ShellConfig page_shell_config(const std::string& identifier, const std::filesystem::path& web_data,
                                            std::string page_path, const char* page_html) {
  shell::ShellConfig sc;
  sc.identifier = identifier;
  sc.product_name = "Klavora";
  sc.app_version = "0.5.20";
  sc.web_data_dir = web_data;
  sc.serve_page = [page_path = std::move(page_path), page_html](std::string_view path) {
    if (path == page_path) return shell::ServedAsset{page_html, "text/html"};
    auto served = web::serve(path);
    return shell::ServedAsset{served ? served->body : "", served ? served->content_type : "text/plain"};
  };
  sc.asset_allowed = [](const std::filesystem::path&) { return false; };
  sc.builtin_allowed = [](std::string_view label, std::string_view cmd, bool local) {
    return config::builtin_command_allowed(label, cmd, local);
  };
  return sc;
}

// Serves the test page's own script at `script_path` too, and gives the pages the program's content
// policy and its asset scope with `pictures` as the only folder of local files.
inline void serve_script_in_asset_scope(shell::ShellConfig& sc, const config::AppContext& context,
                                        std::string script_path, const char* script,
                                        const std::filesystem::path& pictures) {
  auto serve_test_page = sc.serve_page;
  sc.serve_page = [serve_test_page, script_path = std::move(script_path), script](std::string_view path) {
    if (path == script_path) return shell::ServedAsset{script, "text/javascript"};
    return serve_test_page(path);
  };
  sc.content_security_policy = context.content_security_policy;
  auto scope = std::make_shared<config::AssetScope>(context.asset_scope,
                                                    config::ScopeRoots{std::nullopt, pictures, std::nullopt});
  sc.asset_allowed = [scope](const std::filesystem::path& p) { return scope->allows(p); };
}

// Ends the GTK loop after 60 s and sets `*timed_out`.
inline void guard_loop(bool* timed_out) {
  g_timeout_add_seconds(
      60,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      timed_out);
}

}  // namespace klavora::testing
