#pragma once
// The site's public status (GET /api/status), its ten-minute cache and the line status.

#include "base/app_error.h"
#include "base/json.h"
#include "base/site_status.h"
#include "service/launcher_service.h"

#include <chrono>
#include <optional>

namespace qiro {

inline constexpr std::chrono::seconds kSiteStatusLifetime{600};
inline constexpr std::uint64_t kSlowLineMs = 1500;

// Reads the envelope's data. Missing members and members given as null take their defaults; a
// member of another type fails the whole read.
std::optional<SiteStatus> read_site_status(const json::value& data);

// One uncached, untimed fetch.
Result<SiteStatus> fetch_site_status(LauncherService& service);
// The cached copy while younger than its lifetime (unless forced), else a timed fetch that
// updates the cache and the line status.
Result<SiteStatus> cached_site_status(LauncherService& service, bool force);
// Never fails: a fresh or cached status, else any stale copy, else the defaults.
SiteStatus site_status_or_default(LauncherService& service);

// Line status after a timed fetch. A latency that does not fit is treated as absent.
LineStatus line_after_success(std::chrono::steady_clock::duration elapsed);
LineStatus line_after_failure(const AppError& e);

}  // namespace qiro
