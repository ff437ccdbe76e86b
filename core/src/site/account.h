#pragma once
// The logged-in user's record from /api/user/self.

#include "base/app_error.h"
#include "base/json.h"
#include "site/site_context.h"

#include <optional>

namespace qiro {

std::optional<UserSelf> read_user_self(const json::value& data);

Result<UserSelf> fetch_user_self(const SiteContext& site, const Session& session);

}  // namespace qiro
