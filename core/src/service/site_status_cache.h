#pragma once
// The service's ten-minute cache of the site's public status, and the line status it measures.

#include "base/app_error.h"
#include "base/site_status.h"
#include "service/launcher_service.h"

namespace qiro {

// The cached copy while younger than its lifetime (unless forced), else a timed fetch that
// updates the cache and the line status.
Result<SiteStatus> cached_site_status(LauncherService& service, bool force);
// Never fails: a fresh or cached status, else any stale copy, else the defaults.
SiteStatus site_status_or_default(LauncherService& service);

}  // namespace qiro
