#include "commands/command_names.h"

#include "commands/command_table.h"

#include <boost/asio/io_context.hpp>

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
  static const std::vector<std::string> names = {"topup_info",
                                                 "topup_quote",
                                                 "topup_pay",
                                                 "redeem_code",
                                                 "topup_records",
                                                 "usage",
                                                 "usage_logs",
                                                 "api_keys",
                                                 "api_key_create",
                                                 "api_key_update",
                                                 "api_key_models",
                                                 "currency",
                                                 "api_key_set_enabled",
                                                 "api_key_delete",
                                                 "api_key_reveal",
                                                 "shop",
                                                 "open_shop",
                                                 "choose_codex_app",
                                                 "clear_codex_app",
                                                 "release_info",
                                                 "download_codex",
                                                 "cancel_download",
                                                 "check_update",
                                                 "install_update",
                                                 "choose_codex_package",
                                                 "install_codex",
                                                 "selftest_plan",
                                                 "selftest_report"};
  return names;
}

}  // namespace qiro
