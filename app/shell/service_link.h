#pragma once
// Where the shell meets the launcher service: the slot that holds the one service once the
// setup hook made it, and the setup call itself.

#include "base/app_error.h"

#include <memory>
#include <mutex>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "service/events.h"
#include "service/runtime.h"
#include "service/setup.h"

#include <optional>

namespace qiro::app {

class Shell;

// The registered service; empty until the setup hook has run. Commands read it through the
// dispatcher's provider, the shell's handlers directly.
class ServiceSlot {
 public:
  std::shared_ptr<LauncherService> get() const {
    std::lock_guard lock(mu_);
    return service_;
  }
  // What is already registered keeps its place.
  void set(std::shared_ptr<LauncherService> s) {
    std::lock_guard lock(mu_);
    if (!service_) service_ = std::move(s);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<LauncherService> service_;
};

// Loads the whole command table into the dispatcher, with the self-test's plan and report where a
// test run gives them; an error names the table's faults.
Status load_commands(Dispatcher& dispatcher, SelfTestHooks selftest = {});

// Runs the setup hook on the main thread: creates the service, registers it in the slot and
// starts what the service runs in the background. An error stops the start-up.
Status run_setup(Shell& shell, ServiceSlot& slot, Runtime& runtime,
                 std::shared_ptr<EventSink> events);

}  // namespace qiro::app
