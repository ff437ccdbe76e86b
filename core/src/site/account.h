#pragma once
// The logged-in user's record from /api/user/self.

#include "base/app_error.h"
#include "base/json.h"
#include "site/site_context.h"

#include <optional>

namespace qiro {

// Nothing when the data is unreadable, a member of the record given twice included.
std::optional<UserSelf> read_user_self(const json::value& data, const JsonPlace& place = {});

Result<UserSelf> fetch_user_self(const SiteContext& site, const Session& session);

}  // namespace qiro
