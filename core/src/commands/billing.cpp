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

std::int64_t now_seconds(const LauncherService& service) {
  return static_cast<std::int64_t>(service.clock().now_millis() / 1000);
}

// Runs a site call with the logged-in session; an unauthorized answer clears that session.
template <typename F>
auto with_session(LauncherService& service, F&& call)
    -> decltype(call(std::declval<const SiteContext&>(), std::declval<const Session&>())) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  return clear_session_if_unauthorized(service, call(site, session), session);
}

// The order and its local page; every failure here is logged by the caller.
Result<std::pair<std::string, std::filesystem::path>> order_and_page(LauncherService& service,
                                                                     std::uint64_t amount,
                                                                     std::string_view method) {
  QIRO_ASSIGN(TopupOrder order,
              with_session(service, [&](const SiteContext& site, const Session& session) {
                return place_topup_order(site, session, amount, method);
              }));
  QIRO_ASSIGN(
      std::filesystem::path page,
      write_pay_page(service.paths(), service.clock().now_millis(), render_pay_page(order.form)));
  return std::make_pair(std::move(order.money), std::move(page));
}

}  // namespace

Result<json::value> topup_info(LauncherService& service) {
  QIRO_ASSIGN(TopupInfoView info, with_session(service, fetch_topup_info));
  return json::value(topup_info_json(info));
}

Result<json::value> topup_quote(LauncherService& service, std::uint64_t amount) {
  QIRO_ASSIGN(std::string money,
              with_session(service, [&](const SiteContext& site, const Session& session) {
                return topup_price(site, session, amount);
              }));
  return json::value(money);
}

Result<json::value> topup_pay(LauncherService& service, std::uint64_t amount,
                              std::string_view method) {
  QIRO_ASSIGN(auto placed,
              log_failure(order_and_page(service, amount, method), service.paths(), "充值下单"));
  bool opened = false;
  if (!service.paths().sandbox) {
    if (!service.opener().open(path_display_string(placed.second)).ok()) {
      return app_error(code::kIo, "订单已经创建，但没能打开浏览器。请到网站的充值记录里继续支付。");
    }
    opened = true;
  }
  return json::value(json::object{{"money", placed.first}, {"opened", opened}});
}

Result<json::value> redeem_code(LauncherService& service, std::string_view code) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  QIRO_ASSIGN(std::string key, check_redeem_code(code));
  QIRO_ASSIGN(std::int64_t added,
              clear_session_if_unauthorized(service, redeem_on_site(site, session, key), session));
  const SiteStatus status = site.status_or_default();
  (void)refresh_account_state(service, false);
  std::string text = quota_text(status, added).text;
  service.notify_state_changed();
  return json::value(json::object{{"added", text}});
}

Result<json::value> topup_records(LauncherService& service) {
  QIRO_ASSIGN(json::array rows, with_session(service, fetch_topup_records));
  return json::value(std::move(rows));
}

Result<json::value> usage(LauncherService& service, std::uint64_t today_start) {
  const std::int64_t now = now_seconds(service);
  return with_session(service, [&](const SiteContext& site, const Session& session) {
    return usage_summary(site, session, today_start, now);
  });
}

Result<json::value> usage_logs(LauncherService& service, const json::value& query) {
  QIRO_ASSIGN(LogQuery read, read_log_query(query));
  QIRO_ASSIGN(LogQuery checked, check_log_query(std::move(read)));
  const std::int64_t now = now_seconds(service);
  return with_session(service, [&](const SiteContext& site, const Session& session) {
    return fetch_usage_log_page(site, session, checked, now);
  });
}

Result<json::value> shop(LauncherService& service, bool force) {
  auto url = service.shop_url();
  if (!url) return app_error(code::kUnsupported, kNoShopMessage);
  if (!force) {
    const auto now = service.clock().now();
    auto fresh = service.with_state([&](ServiceState& st) -> std::optional<json::value> {
      if (!st.shop || now - st.shop->stored_at >= kShopLifetime) return std::nullopt;
      return st.shop->view;
    });
    if (fresh) return std::move(*fresh);
  }
  auto fetched = fetch_shop(service.site_context(), *url, service.clock().now_millis());
  return service.with_state([&](ServiceState& st) -> Result<json::value> {
    if (fetched.ok()) {
      json::value view(shop_view_json(*fetched, *url));
      st.shop = ShopCache{view, service.clock().now()};
      return view;
    }
    if (st.shop) return st.shop->view;
    return shop_failure(std::move(fetched).error());
  });
}

Result<json::value> open_shop(LauncherService& service, const std::optional<std::string>& slug) {
  auto url = service.shop_url();
  if (!url) return app_error(code::kUnsupported, kNoShopMessage);
  QIRO_ASSIGN(std::string target, shop_page_address(*url, slug));
  if (service.paths().sandbox) return json::value(false);
  if (!service.opener().open(target).ok()) return app_error(code::kIo, "无法打开浏览器。");
  return json::value(true);
}

}  // namespace qiro
