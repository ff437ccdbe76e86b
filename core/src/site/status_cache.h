#pragma once
// The site's public status (GET /api/status) and the line status a timed fetch gives. The
// ten-minute cache is the service's (service/site_status_cache.h).

#include "base/app_error.h"
#include "base/json.h"
#include "base/site_status.h"
#include "site/site_context.h"

#include <chrono>
#include <optional>

namespace qiro {

inline constexpr std::chrono::seconds kSiteStatusLifetime{600};
inline constexpr std::uint64_t kSlowLineMs = 1500;

// Reads the envelope's data. Missing members take their defaults; a text, number or flag given as
// null, a member of another type, or one given twice (also in an announcement or community entry),
// fails the whole read. The two lists take null as empty, and so do the texts inside their entries.
std::optional<SiteStatus> read_site_status(const json::value& data, const JsonPlace& place = {});

// One uncached, untimed fetch.
Result<SiteStatus> fetch_site_status(const SiteContext& site);

// Line status after a timed fetch. A latency that does not fit is treated as absent.
LineStatus line_after_success(std::chrono::steady_clock::duration elapsed);
LineStatus line_after_failure(const AppError& e);

}  // namespace qiro
