#include "shell/run.h"

#include "base/paths.h"
#include "commands/dispatcher.h"
#include "platform/heap.h"
#include "service/bridge_control.h"
#include "service/runtime.h"
#include "shell/main_loop.h"
#include "shell/service_link.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"
#include "support/app_config.h"
#include "support/gdk_gl.h"
#include "support/session_bus.h"
#include "support/single_instance.h"
#include "support/startup_trace.h"

#include <gtk/gtk.h>

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace qiro::app {

namespace {

// Outside sandbox mode only one launcher runs per user. Answers false when this process is a
// second start that has handed over to the first one and must end.
bool take_single_instance(std::optional<SingleInstance>& guard) {
  auto dir = user_runtime_dir();
  if (!dir.ok()) {
    std::fprintf(stderr, "Qiro: %s\n", dir.error().message.c_str());
    return true;  // without a usable runtime folder, run unguarded rather than not at all
  }
  auto taken = SingleInstance::acquire(*dir);
  if (!taken.ok()) {
    std::fprintf(stderr, "Qiro: %s\n", taken.error().message.c_str());
    return true;
  }
  if (taken->role() == SingleInstance::Role::Secondary) {
    auto told = taken->notify_primary(std::chrono::seconds(5));
    if (!told.ok()) std::fprintf(stderr, "Qiro: %s\n", told.error().message.c_str());
    return false;
  }
  guard.emplace(std::move(taken).value());
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  init_startup_trace();
  startup_mark("main");
  // Before any other thread starts: the heap's limits hold for the whole process.
  keep_freed_heap_between_bursts();
  // Before any library looks for the session bus, and while this is the only thread.
  const SessionBus bus = keep_off_missing_session_bus();
  // Only the sandbox flag and the log's folder are used here; the setup hook resolves the
  // folders again.
  const Paths paths = resolve_paths(PathOptions{});

  std::optional<SingleInstance> guard;
  if (!paths.sandbox && !take_single_instance(guard)) return 0;

  bool gtk_ready = false;
  {
    const GdkGlOffDuringInit gl_off;
    gtk_ready = gtk_init_check(&argc, &argv);
  }
  if (!gtk_ready) {
    std::fprintf(stderr, "启动失败：无法打开图形界面。\n");
    return 1;
  }
  startup_mark("gtk_init");
  auto context = build_context_on_thread();
  if (!context.ok()) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    return 1;
  }
  g_set_prgname(std::string(kPackageName).c_str());
  g_set_application_name(context->product_name.c_str());

  TestHooks test_hooks(paths);
  // A handler that throws on the runtime's threads is logged where the service logs.
  Runtime runtime{paths};
  ServiceSlot slot;
  Dispatcher dispatcher(runtime.blocking_executor(), [&slot] { return slot.get(); });
  if (auto loaded = load_commands(dispatcher, test_hooks.selftest()); !loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  startup_mark("runtime");

  int code = 0;
  std::optional<std::filesystem::path> restart;
  {
    Shell shell(std::move(context).value(), paths, dispatcher, slot);
    auto events = std::make_shared<ShellEventSink>(&shell);
    if (guard) shell.watch_single_instance(*guard);
    shell.set_session_bus(bus);

    // Once the loop runs: the window and its web view, then the setup hook. Page calls are taken
    // from the main loop, so none is dispatched before the setup hook has returned.
    post_main([&] {
      shell.create_main_window([&] {
        test_hooks.install(shell);
        auto ready = run_setup(shell, slot, runtime, events);
        startup_mark("service set up");
        if (!ready.ok()) shell.fail_startup(ready.error().message);
      });
    });
    startup_mark("main loop");
    gtk_main();

    // Commands still running may answer or emit; stop them before the shell goes away.
    shell.begin_shutdown();
    events->detach();
    // Open bridge requests drain on the io threads, so the bridge stops before the runtime.
    if (auto service = slot.get()) stop_bridge(*service, std::chrono::seconds(2));
    runtime.shutdown();
    code = shell.exit_code();
    restart = shell.restart_target();
  }
  if (restart) {
    // The new program takes over: the single-instance guard goes first so that it can take it.
    guard.reset();
    std::string target = restart->string();
    argv[0] = target.data();
    ::execv(target.c_str(), argv);
    std::fprintf(stderr, "Qiro: 重新打开失败：%s\n", std::strerror(errno));
  }
  return code;
}

}  // namespace qiro::app
