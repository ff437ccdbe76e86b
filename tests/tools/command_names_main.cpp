// Prints the command names this build registers and the ones it declares as not built yet, as
// {"registered": [...], "notBuilt": [...]}, for the front end's contract check.

#include "base/json.h"
#include "commands/command_names.h"

#include <cstdio>

namespace {

qiro::json::array name_array(const std::vector<std::string>& names) {
  qiro::json::array out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

}  // namespace

int main() {
  qiro::json::object o;
  o["registered"] = name_array(qiro::registered_command_names());
  o["notBuilt"] = name_array(qiro::commands_not_built());
  std::printf("%s\n", qiro::to_pretty_json(o).c_str());
  return 0;
}
