#pragma once
// list_groups and list_models: the logged-in user's groups, and a group's models with prices.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

#include <string_view>

namespace qiro {

Result<json::value> list_groups(LauncherService& service);
Result<json::value> list_models(LauncherService& service, std::string_view group);

}  // namespace qiro
