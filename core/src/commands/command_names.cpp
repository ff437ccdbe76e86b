#include "commands/command_names.h"

#include "commands/command_table.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>

namespace qiro {

std::vector<std::string> registered_command_names() {
  // The probe requests are queued on a context that never runs, so no command body executes.
  boost::asio::io_context idle;
  Dispatcher dispatcher(idle.get_executor(), nullptr);
  register_all_commands(dispatcher);
  std::vector<std::string> names;
  for (auto name : kCommandNames) {
    if (dispatcher.invoke_handler(CommandRequest{std::string(name), nullptr, nullptr})) {
      names.emplace_back(name);
    }
  }
  return names;
}

const std::vector<std::string>& commands_not_built() {
  // Every name of the dispatcher's table that no body is registered for yet.
  static const std::vector<std::string> names = [] {
    const auto registered = registered_command_names();
    std::vector<std::string> out;
    for (auto name : kCommandNames) {
      if (std::find(registered.begin(), registered.end(), name) == registered.end()) {
        out.emplace_back(name);
      }
    }
    return out;
  }();
  return names;
}

}  // namespace qiro
