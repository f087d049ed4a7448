#include "klavora/shell/gtk_app.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "gl_renderer.h"
#include "gtk_shell.h"
#include "klavora/base/log.h"
#include "main_thread.h"
#include "single_instance.h"

namespace klavora::shell {
namespace {

// The shells made here, kept until the process leaves: the program's threads may still call their
// shell after its loop has ended, and every call does nothing then. Never destroyed, so no destructor
// runs under those threads at exit.
std::vector<std::unique_ptr<GtkShell>>& kept_shells() {
  static auto* shells = new std::vector<std::unique_ptr<GtkShell>>();
  return *shells;
}

// Closes the shell on every way out of run_gtk_shell (main thread).
struct ClosedAtReturn {
  GtkShell& shell;
  ~ClosedAtReturn() { shell.close(); }
};

}  // namespace

Result<RunResult> run_gtk_shell(ShellConfig config, Hooks hooks, std::function<void(Shell&)> ready) {
  // The guard comes first: a second launch hands over and leaves before touching the display.
  auto guard = SingleInstance::acquire(config.identifier, config.data_dir);
  if (!guard) return fail("single-instance guard failed: " + guard.error());
  if ((*guard)->role() == InstanceRole::secondary) return RunResult{StartOutcome::handed_over, 0};

  mark_main_thread();
  // Decided before GTK opens the display: where no page composites, nothing sets up GL in this process.
  const bool pages_plain = pages_without_compositing(read_gl_environment());
  keep_gl_out_of_process(pages_plain);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

  auto second_instance = hooks.second_instance;
  auto setup = hooks.setup;
  auto ended = hooks.ended;
  GtkShell& shell =
      *kept_shells().emplace_back(std::make_unique<GtkShell>(std::move(config), std::move(hooks), pages_plain));
  ClosedAtReturn closed_at_return{shell};
  if (auto r = shell.start(); !r) return fail(r.error());
  if (ready) ready(shell);
  (*guard)->listen([second_instance] {
    if (second_instance) second_instance();
  });
  if (setup) {
    if (auto r = setup(); !r) return fail("setup failed: " + r.error());
  }
  gtk_main();
  shell.loop_ended();
  if (ended) ended();
  return RunResult{StartOutcome::ran, shell.exit_status()};
}

}  // namespace klavora::shell
