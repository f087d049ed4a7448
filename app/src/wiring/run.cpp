#include "wiring/run.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/app.h"
#include "core/extensions.h"
#include "core/places.h"
#include "core/settings_store.h"
#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "klavora/config/app_context.h"
#include "klavora/config/asset_scope.h"
#include "klavora/config/capability.h"
#include "klavora/shell/command_call.h"
#include "klavora/shell/gtk_app.h"
#include "klavora/web/assets.h"
#include "library/library_ops.h"
#include "library/thumbnails.h"
#include "windows/popover.h"
#include "wiring/dispatch.h"
#include "wiring/setup.h"

namespace klavora::app {
namespace {

[[noreturn]] void leave(int status) {
  log::flush();
  std::fflush(stderr);
  // Detached threads may still run: leave without running static destructors under them.
  _exit(status);
}

// The configuration is built on a thread of its own with an 8 MiB stack.
config::AppContext build_context_on_big_stack() {
  struct Box {
    std::optional<Result<config::AppContext>> result;
  } box;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Box*>(p)->result = config::build_app_context();
        return nullptr;
      },
      &box);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn the configuration thread\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!box.result || !*box.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 box.result ? box.result->error().c_str() : "no result");
    leave(101);
  }
  return std::move(**box.result);
}

shell::WindowOptions window_options(const config::DeclaredWindow& w) {
  shell::WindowOptions o;
  o.label = w.label;
  o.url = w.url;
  o.title = w.title;
  o.width = w.width;
  o.height = w.height;
  o.visible = w.visible;
  o.focused = w.focused;
  o.resizable = w.resizable;
  o.decorations = w.decorations;
  o.transparent = w.transparent;
  o.always_on_top = w.always_on_top;
  return o;
}

}  // namespace

void run(const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  // Big blocks (frames, pictures, decoder buffers) always get mappings of their own, which go back to the
  // system when freed. Left to itself glibc raises this threshold when a big block is freed, so a
  // recording's frames came from its threads' heaps and stayed there after the stop (trimming cannot
  // give back the top of a thread's heap).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  config::AppContext context = build_context_on_big_stack();
  if (options.adjust_context) options.adjust_context(context);

  shell::ShellConfig sc;
  sc.identifier = context.identifier;
  sc.product_name = context.product_name;
  sc.app_version = context.version;
  sc.executable = places::executable();
  if (auto data = places::data_dir()) {
    // The web view's storage lives inside the data folder: the folder is made private before the
    // shell creates anything in it (set-up checks it again and logs a failure).
    (void)files::make_private_dir(*data);
    sc.web_data_dir = *data / "webview";
    sc.data_dir = *data;
  }
  sc.serve_page = [](std::string_view path) {
    auto served = web::serve(path);
    if (!served) {
      log::error("klavora_desktop_lib", "page asset unreadable",
                 {{"path", std::string(path)}, {"error", served.error()}});
      return shell::ServedAsset{"", "text/plain"};
    }
    return shell::ServedAsset{std::move(served->body), std::move(served->content_type)};
  };
  auto scope = std::make_shared<config::AssetScope>(
      context.asset_scope,
      config::ScopeRoots{places::data_dir(), places::user_pictures_dir(), places::user_videos_dir()});
  sc.content_security_policy = context.content_security_policy;
  sc.asset_allowed = [scope](const std::filesystem::path& p) { return scope->allows(p); };
  sc.builtin_allowed = [](std::string_view label, std::string_view command, bool local) {
    return config::builtin_command_allowed(label, command, local);
  };
  for (const auto& w : context.windows) sc.declared_windows.push_back(window_options(w));
#ifdef KLAVORA_TEST_CAMERA
  // Test builds only: the camera bubble sees WebKit's made-up cameras.
  if (const char* v = std::getenv("KLAVORA_TEST_CAMERA"); v && std::string_view(v) == "1") {
    sc.mock_capture_devices = true;
    std::fprintf(stderr, "KLAVORA_TEST_CAMERA=1: the camera bubble shows made-up cameras\n");
  }
#endif
  sc.updater = updater::make_updater(
      updater::UpdaterSettings{context.updater.endpoints, context.updater.public_key, context.version, sc.executable});

  std::unique_ptr<App> app;
  shell::Hooks hooks;
  hooks.setup = [&app, &options]() -> Result<void> {
    if (auto r = setup(*app); !r) return r;
    if (options.started) options.started(*app);
    return ok();
  };
  hooks.second_instance = [&app]() { toggle_popover(*app); };
  hooks.command = [&app](shell::CommandCall call, shell::Reply reply) {
    dispatch_command(*app, std::move(call), std::move(reply));
  };
  hooks.shortcut = [&app](const shell::KeyCombo& combo, shell::KeyState state) {
    handle_global_shortcut(*app, combo, state);
  };
  hooks.window_event = [&app](const shell::WindowEventInfo& event) { handle_window_event(*app, event); };
  // A thumbnail cut off by the exit would leave its temporary file in the thumbs folder: the ones
  // being made are finished first (the loop has ended: no window waits for the main thread). Then the
  // library and the settings, when a save of them failed and no retry has written them since, are
  // written once more.
  hooks.ended = [&app] {
    if (!app || !app->try_state()) return;
    (void)library::finish_thumb_writes(*app, std::chrono::seconds(5));
    (void)library::finish_index_writes(*app);
    (void)finish_settings_writes(*app);
  };

  auto make_app = [&app, &context, &options](shell::Shell& shell) {
    app = std::make_unique<App>(shell, context);
    if (options.update_timing) app->extensions().update_pace = *options.update_timing;
  };
  auto result = shell::run_gtk_shell(std::move(sc), std::move(hooks), make_app);
  if (options.ended) options.ended();
  if (!result) {
    std::fprintf(stderr, "error while running Klavora: %s\n", result.error().c_str());
    leave(101);
  }
  leave(result->exit_status);
}

}  // namespace klavora::app
