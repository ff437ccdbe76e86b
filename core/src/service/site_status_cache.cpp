#include "service/site_status_cache.h"

#include "site/status_cache.h"

namespace qiro {

Result<SiteStatus> cached_site_status(LauncherService& service, bool force) {
  const Clock& clock = service.clock();
  if (!force) {
    std::lock_guard lock(service.state_mutex());
    const auto& cached = service.state_unlocked().site_status;
    if (cached) {
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(clock.now() - cached->stored_at);
      if (age < kSiteStatusLifetime) return cached->status;
    }
  }
  const auto started = clock.now();
  auto result = fetch_site_status(service.site_context());
  std::lock_guard lock(service.state_mutex());
  auto& st = service.state_unlocked();
  const auto now = clock.now();
  if (result.ok()) {
    st.line = line_after_success(now - started);
    st.site_status = CachedSiteStatus{result.value(), now};
  } else if (result.error().code == code::kServer || result.error().code == code::kNetwork) {
    st.line = line_after_failure(result.error());
  }
  return result;
}

SiteStatus site_status_or_default(LauncherService& service) {
  auto r = cached_site_status(service, false);
  if (r.ok()) return std::move(r).value();
  std::lock_guard lock(service.state_mutex());
  const auto& cached = service.state_unlocked().site_status;
  if (cached) return cached->status;
  return SiteStatus{};
}

}  // namespace qiro
