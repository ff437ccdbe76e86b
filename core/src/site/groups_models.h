#pragma once
// The logged-in user's groups and each group's models, and the commands list_groups and
// list_models that answer them to the front end.

#include "base/app_error.h"
#include "base/json.h"
#include "service/dispatcher.h"
#include "service/launcher_service.h"

#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct GroupChoice {
  std::string name;
  std::string desc;
  bool operator==(const GroupChoice&) const = default;
};

// GET /api/user/self/groups: the groups in the reply's member order.
Result<std::vector<GroupChoice>> fetch_groups(LauncherService& service, const Session& session);
// GET /api/user/models?group=: the group's model ids in site order (repeats kept).
Result<std::vector<std::string>> fetch_group_models(LauncherService& service,
                                                    const Session& session, std::string_view group);

// Readers of the envelope data (the tables of reply shapes).
Result<std::vector<GroupChoice>> read_groups(const json::value& data);
Result<std::vector<std::string>> read_group_models(const json::value& data);

// The command bodies.
Result<json::value> list_groups(LauncherService& service);
Result<json::value> list_models(LauncherService& service, std::string_view group);

void register_groups_models_commands(Dispatcher& dispatcher);

}  // namespace qiro
