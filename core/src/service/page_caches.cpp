/*
 * Keeps the status page and the shop view; plan picks serve, fail or fetch for a status-page
 * request, and settle stores what that fetch brought.
 */
#include "service/page_caches.h"

namespace qiro {

using std::chrono::seconds;

StatusPageCache::Plan StatusPageCache::plan(TimePoint now, bool force) {
  std::lock_guard lock(mu_);
  const bool fresh = page_ && now - stored_at_ < seconds(600);
  const bool throttled = last_attempt_ && now - *last_attempt_ < seconds(30);
  // With a page cached, a recent attempt serves it even when forced: a page stored 5 min ago and
  // tried 10 s ago, forced, answers the cached page.
  if (page_) {
    if (throttled || (fresh && !force)) return {Step::Serve, page_};
  } else if (throttled && !force) {
    return {Step::Fail, std::nullopt};
  }
  last_attempt_ = now;
  return {Step::Fetch, std::nullopt};
}

Result<StatusPage> StatusPageCache::settle(Result<StatusPage> fetched, TimePoint now) {
  std::lock_guard lock(mu_);
  if (fetched.ok()) {
    page_ = fetched.value();
    stored_at_ = now;
    return fetched;
  }
  // A failed fetch falls back to the cached page, however old it is.
  if (page_) return *page_;
  return fetched;
}

std::optional<ShopView> ShopCache::fresh(TimePoint now) const {
  std::lock_guard lock(mu_);
  if (!view_ || now - stored_at_ >= kShopLifetime) return std::nullopt;
  return view_;
}

std::optional<ShopView> ShopCache::last() const {
  std::lock_guard lock(mu_);
  return view_;
}

void ShopCache::keep(ShopView view, TimePoint now) {
  std::lock_guard lock(mu_);
  view_ = std::move(view);
  stored_at_ = now;
}

}  // namespace qiro
