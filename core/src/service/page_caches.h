#pragma once
// The service's caches of two pages read from elsewhere: the service-status page and the shop.
// Each keeps the last good copy under a lock of its own.

#include "base/app_error.h"
#include "billing/shop.h"
#include "site/status_page.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace qiro {

// The service-status page: fresh for ten minutes, and at most one fetch per 30 seconds.
class StatusPageCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  enum class Step { Serve, Fail, Fetch };
  struct Plan {
    Step step = Step::Fetch;
    std::optional<StatusPage> page;  // what Serve answers
  };

  // Serve the cached page (fresh and not forced, or a fetch was tried moments ago), fail (no
  // page and a fetch was tried moments ago, unless forced) or fetch (the attempt is recorded).
  Plan plan(TimePoint now, bool force);
  // After a fetch: a fresh page is kept and answered; a failure answers the cached page when
  // there is one.
  Result<StatusPage> settle(Result<StatusPage> fetched, TimePoint now);

 private:
  std::mutex mu_;
  std::optional<StatusPage> page_;
  TimePoint stored_at_{};
  std::optional<TimePoint> last_attempt_;
};

// The shop catalogue as the page gets it, fresh for kShopLifetime; a stale copy stays for when
// the shop cannot be read.
class ShopCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  std::optional<ShopView> fresh(TimePoint now) const;
  std::optional<ShopView> last() const;
  void keep(ShopView view, TimePoint now);

 private:
  mutable std::mutex mu_;
  std::optional<ShopView> view_;
  TimePoint stored_at_{};
};

}  // namespace qiro
