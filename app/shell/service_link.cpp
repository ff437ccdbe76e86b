/*
 * Links the shell to the launcher service. It loads the command table into the dispatcher, runs
 * setup with the shell's version, executable location and callbacks, and stores the new service in
 * the slot.
 */
#include "shell/service_link.h"

#include "base/text.h"
#include "commands/command_table.h"
#include "shell/dialog_service.h"
#include "shell/main_loop.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"

#include <system_error>

namespace qiro::app {

Status load_commands(Dispatcher& dispatcher, SelfTestHooks selftest) {
  CommandDeps deps;
  deps.selftest = std::move(selftest);
  return load_command_table(dispatcher, std::move(deps));
}

Status run_setup(Shell& shell, ServiceSlot& slot, Runtime& runtime,
                 std::shared_ptr<EventSink> events) {
  SetupInput input;
  input.version = shell.context().version;
  std::error_code ec;
  // The executable path is read from /proc; if that fails, the executable and resource paths stay
  // unset.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    input.executable_path = exe;
    input.resource_dir = resource_dir_beside(exe);
  }
  input.updater_pubkey = test_updater_pubkey(shell).value_or(shell.context().updater.pubkey);

  ServiceDeps deps;
  deps.events = std::move(events);
  deps.sync_tray = [&shell] { shell.sync_tray(); };
  deps.dialogs = std::make_shared<GtkDialogService>(shell);
  // Posted, never run inline, so the restart runs on the main loop; exe is captured by value.
  deps.restart_app = [&shell](const std::filesystem::path& exe) {
    post_main([&shell, exe] { shell.restart_with(exe); });
  };
  QIRO_ASSIGN(auto result, setup(input, runtime, std::move(deps)));
  slot.set(std::move(result.service));
  return {};
}

}  // namespace qiro::app
