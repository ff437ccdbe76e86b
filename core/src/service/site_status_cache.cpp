/*
 * Serves the site's status from the service's cache while it is younger than kSiteStatusLifetime,
 * else fetches it and times the fetch to update the line status; site_status_or_default falls back
 * to any stale cached copy and then to a default SiteStatus.
 */
#include "service/site_status_cache.h"

#include "site/status_cache.h"

namespace qiro {

Result<SiteStatus> cached_site_status(LauncherService& service, bool force) {
  const Clock& clock = service.clock();
  if (!force) {
    if (auto cached = service.cached_site_status()) {
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(clock.now() - cached->stored_at);
      if (age < kSiteStatusLifetime) return cached->status;
    }
  }
  const auto started = clock.now();
  auto result = fetch_site_status(service.site_context());
  const auto now = clock.now();
  if (result.ok()) {
    service.keep_site_status(result.value(), now, line_after_success(now - started));
  } else if (result.error().code == code::kServer || result.error().code == code::kNetwork) {
    service.set_line(line_after_failure(result.error()));
  }
  return result;
}

SiteStatus site_status_or_default(LauncherService& service) {
  auto r = cached_site_status(service, false);
  if (r.ok()) return std::move(r).value();
  if (auto cached = service.cached_site_status()) return std::move(cached->status);
  return SiteStatus{};
}

}  // namespace qiro
