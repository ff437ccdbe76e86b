/*
 * Carries out the wallet, usage and shop commands against the signed-in site session. Most
 * commands open a logged-in handle with open_logged_in, then pass its site and session to a
 * billing call and route the result through the handle's check or call. Payment goes through
 * order_and_page, which places the order and writes the local payment page; topup_pay then hands
 * that page to the opener outside the sandbox. The shop reads the service's ShopCache, fetches
 * only when forced or when no fresh copy is held, and falls back to the last kept copy when a
 * fetch fails.
 */
#include "commands/billing.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/quota_text.h"
#include "billing/redeem.h"
#include "billing/shop.h"
#include "billing/topup_order.h"
#include "billing/topup_records.h"
#include "billing/topup_settings.h"
#include "billing/usage_logs.h"
#include "billing/usage_totals.h"
#include "service/account_refresh.h"
#include "service/session_state.h"
#include "site/session.h"

#include <filesystem>
#include <utility>

namespace qiro {
namespace {

// The service clock's millisecond reading in whole seconds; the remainder is truncated, so 12999
// ms gives 12.
std::int64_t now_seconds(const LauncherService& service) {
  return static_cast<std::int64_t>(service.clock().now_millis() / 1000);
}

// The order and its local page; every failure here is logged by the caller.
Result<std::pair<std::string, std::filesystem::path>> order_and_page(LauncherService& service,
                                                                     std::uint64_t amount,
                                                                     std::string_view method) {
  // A failure to open the logged-in handle returns its error at once, before any order is placed.
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(TopupOrder order, in.check(place_topup_order(in.site, in.session, amount, method)));
  // The page is written with the current millisecond time and the order's rendered form; only the
  // order's money text and the page path are passed back.
  QIRO_ASSIGN(
      std::filesystem::path page,
      write_pay_page(service.paths(), service.clock().now_millis(), render_pay_page(order.form)));
  return std::make_pair(std::move(order.money), std::move(page));
}

}  // namespace

Result<TopupInfoView> topup_info(LauncherService& service) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  return in.call(fetch_topup_info);
}

Result<std::string> topup_quote(LauncherService& service, std::uint64_t amount) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  return in.check(topup_price(in.site, in.session, amount));
}

Result<TopupPayResult> topup_pay(LauncherService& service, std::uint64_t amount,
                                 std::string_view method) {
  // Any failure from placing the order or writing the page is logged once here and then returned.
  QIRO_ASSIGN(auto placed,
              log_failure(order_and_page(service, amount, method), service.paths(), "充值下单"));
  bool opened = false;
  // In sandbox mode the page is written but never opened, so opened stays false.
  if (!service.paths().sandbox) {
    if (!service.opener().open(path_display_string(placed.second)).ok()) {
      // The order already exists at this point, so a failed open is reported as an I/O error and
      // nothing is undone.
      return app_error(code::kIo, "订单已经创建，但没能打开浏览器。请到网站的充值记录里继续支付。");
    }
    opened = true;
  }
  return TopupPayResult{std::move(placed.first), opened};
}

Result<RedeemResult> redeem_code(LauncherService& service, std::string_view code) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  // The code is checked after the session opens but before the site is contacted, so a rejected
  // code never reaches the site.
  QIRO_ASSIGN(std::string key, check_redeem_code(code));
  QIRO_ASSIGN(std::int64_t added, in.check(redeem_on_site(in.site, in.session, key)));
  // The status is taken before the account refresh, and it is what formats the added quota as
  // money text.
  const SiteStatus status = in.site.status_or_default();
  (void)refresh_account_state(service, false);
  std::string text = quota_text(status, added).text;
  service.notify_state_changed();
  return RedeemResult{std::move(text)};
}

Result<std::vector<TopupRecordRow>> topup_records(LauncherService& service) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  return in.call(fetch_topup_records);
}

Result<UsageSummary> usage(LauncherService& service, std::uint64_t today_start) {
  // The current time is read before the session opens and is passed with today_start to bound the
  // summary.
  const std::int64_t now = now_seconds(service);
  QIRO_ASSIGN(auto in, open_logged_in(service));
  return in.check(usage_summary(in.site, in.session, today_start, now));
}

Result<UsageLogPage> usage_logs(LauncherService& service, const json::value& query) {
  // The query is parsed and then checked before any network work, so a malformed query fails
  // without opening a session.
  QIRO_ASSIGN(LogQuery read, read_log_query(query));
  QIRO_ASSIGN(LogQuery checked, check_log_query(std::move(read)));
  const std::int64_t now = now_seconds(service);
  QIRO_ASSIGN(auto in, open_logged_in(service));
  return in.check(fetch_usage_log_page(in.site, in.session, checked, now));
}

Result<ShopView> shop(LauncherService& service, bool force) {
  // Without a shop address the command fails as unsupported before the cache is touched.
  auto url = service.shop_url();
  if (!url) return app_error(code::kUnsupported, kNoShopMessage);
  ShopCache& cache = service.shop_cache();
  if (!force) {
    // A fresh cached view is answered without fetching unless force is set.
    if (auto fresh = cache.fresh(service.clock().now())) return std::move(*fresh);
  }
  auto fetched = fetch_shop(service.site_context(), *url, service.clock().now_millis());
  if (fetched.ok()) {
    // Only a successful fetch, after its picture addresses are resolved against the shop url,
    // replaces the kept copy.
    ShopView view = with_picture_addresses(std::move(fetched).value(), *url);
    cache.keep(view, service.clock().now());
    return view;
  }
  // On a failed fetch the last kept view is answered even when stale; the failure reaches the
  // caller only when no copy was ever kept.
  if (auto last = cache.last()) return std::move(*last);
  return shop_failure(std::move(fetched).error());
}

Result<bool> open_shop(LauncherService& service, const std::optional<std::string>& slug) {
  auto url = service.shop_url();
  if (!url) return app_error(code::kUnsupported, kNoShopMessage);
  QIRO_ASSIGN(std::string target, shop_page_address(*url, slug));
  // The target address is built and checked even in sandbox mode, so a bad slug still fails there;
  // only the browser is skipped.
  if (service.paths().sandbox) return false;
  if (!service.opener().open(target).ok()) return app_error(code::kIo, "无法打开浏览器。");
  return true;
}

}  // namespace qiro
