#pragma once
// list_groups and list_models: the logged-in user's groups, and a group's models with prices.

#include "base/app_error.h"
#include "models/model_choices.h"
#include "service/launcher_service.h"
#include "site/groups_models.h"

#include <string_view>
#include <vector>

namespace qiro {

Result<std::vector<GroupChoice>> list_groups(LauncherService& service);
Result<std::vector<ModelChoice>> list_models(LauncherService& service, std::string_view group);

}  // namespace qiro
