#include "shell/service_link.h"

#include "base/text.h"
#include "commands/command_table.h"
#include "service/bridge_control.h"
#include "service/codex_state.h"
#include "shell/dialog_service.h"
#include "shell/main_loop.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"

#include <system_error>

namespace qiro::app {

void register_commands(Dispatcher& dispatcher) {
  register_all_commands(dispatcher);
}

Status run_setup(Shell& shell, ServiceSlot& slot, Runtime& runtime,
                 std::shared_ptr<EventSink> events) {
  SetupInput input;
  input.version = shell.context().version;
  std::error_code ec;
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
  deps.restart_app = [&shell](const std::filesystem::path& exe) {
    post_main([&shell, exe] { shell.restart_with(exe); });
  };
  SetupHooks hooks;
  hooks.move_model_catalog = [](LauncherService& service) { move_model_catalog(service); };
  hooks.restore_bridge = [](LauncherService& service) { return restore_bridge(service); };
  hooks.sync_tray = [&shell](LauncherService&) { shell.sync_tray(); };

  QIRO_ASSIGN(auto result, setup(input, runtime, std::move(deps), hooks));
  slot.set(std::move(result.service));
  return {};
}

}  // namespace qiro::app
