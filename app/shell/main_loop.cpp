#include "shell/main_loop.h"

#include <glib.h>

namespace qiro::app {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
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
