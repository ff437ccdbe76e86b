#pragma once
// Which commands of the front end's table this build answers, and which it declares as not built
// yet; the contract test compares both lists with the front end's command map.

#include <string>
#include <vector>

namespace qiro {

// The names the full command table registers, in the table's order.
std::vector<std::string> registered_command_names();

// The front end's commands that no body answers in this build yet.
const std::vector<std::string>& commands_not_built();

}  // namespace qiro
