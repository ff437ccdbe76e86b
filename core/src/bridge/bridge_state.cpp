/*
 * Helpers over the shared bridge state: forwarding a line only when a log sink is set, and picking
 * out tool names not logged yet under the schema mutex, so concurrent requests log each name once.
 */
#include "bridge/bridge_state.h"

namespace qiro::bridge {

void call_log_sink(const BridgeState& state, std::string line) {
  if (state.log_sink) state.log_sink(std::move(line));
}

std::vector<std::string> take_unlogged_tools(BridgeState& state,
                                             const std::vector<std::string>& names) {
  std::vector<std::string> fresh;
  std::lock_guard lock(state.schema_mutex);
  for (const auto& name : names) {
    // insert reports true only for a new name, so a name repeated within `names` is kept once.
    if (state.schema_logged_tools.insert(name).second) fresh.push_back(name);
  }
  return fresh;
}

}  // namespace qiro::bridge
