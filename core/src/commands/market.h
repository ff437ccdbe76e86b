#pragma once
// The model market command: every model the site sells with its prices, per vendor.

#include "base/app_error.h"
#include "models/market.h"
#include "service/launcher_service.h"

namespace qiro {

// An unauthorized pricing answer clears the stored session first.
Result<MarketView> market(LauncherService& service);

}  // namespace qiro
