#pragma once
// The model market command: every model the site sells with its prices, per vendor.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

namespace qiro {

// The market view's JSON; an unauthorized pricing answer clears the stored session first.
Result<json::value> market(LauncherService& service);

}  // namespace qiro
