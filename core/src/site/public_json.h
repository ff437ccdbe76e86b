#pragma once
// Public JSON documents (the status page, the shop): one capped GET without a session.

#include "base/app_error.h"
#include "site/site_context.h"

#include <string>
#include <string_view>

namespace qiro {

// Public documents are small; anything larger is not one of ours.
inline constexpr std::size_t kPublicJsonCap = 4u * 1024 * 1024;

// GET with Accept "application/json" through the site client; the body as bytes.
Result<std::string> get_public_json(const SiteContext& site, std::string_view address);

}  // namespace qiro
