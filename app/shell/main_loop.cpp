#include "shell/main_loop.h"

#include "base/fault.h"
#include "base/paths.h"

#include <glib.h>

namespace qiro::app {

namespace {

// The launcher's folders, as the setup hook resolves them; resolved only when a fault is logged.
struct LauncherLog {
  operator LogHome() const { return LogHome(resolve_paths(PathOptions{})); }  // NOLINT
};

gboolean run_once(gpointer data) {
  // An exception must not unwind into the main loop's C code: that ends the launcher.
  run_guarded(LauncherLog{}, "主循环上的任务", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                  destroy_fn);
}

}  // namespace qiro::app
