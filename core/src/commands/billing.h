#pragma once
// The wallet, usage and shop commands: top-up settings, quote and payment, redeem codes, top-up
// records, usage totals and logs, the shop catalogue and its pages.

#include "base/app_error.h"
#include "base/json_record.h"
#include "billing/shop.h"
#include "billing/topup_records.h"
#include "billing/topup_settings.h"
#include "billing/usage_logs.h"
#include "billing/usage_totals.h"
#include "service/launcher_service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct TopupPayResult {
  std::string money;
  bool opened = false;  // false in sandbox mode
};
BOOST_DESCRIBE_STRUCT(TopupPayResult, (), (money, opened))

struct RedeemResult {
  std::string added;  // the quota added, as money text
};
BOOST_DESCRIBE_STRUCT(RedeemResult, (), (added))

Result<TopupInfoView> topup_info(LauncherService& service);
// The price text of the amount.
Result<std::string> topup_quote(LauncherService& service, std::uint64_t amount);
// The payment page is written under the application home and, outside the sandbox, handed to
// the opener.
Result<TopupPayResult> topup_pay(LauncherService& service, std::uint64_t amount,
                                 std::string_view method);
Result<RedeemResult> redeem_code(LauncherService& service, std::string_view code);
Result<std::vector<TopupRecordRow>> topup_records(LauncherService& service);
Result<UsageSummary> usage(LauncherService& service, std::uint64_t today_start);
// `query` is the command's argument object.
Result<UsageLogPage> usage_logs(LauncherService& service, const json::value& query);
// Cached for ten minutes; a stale copy is answered when the shop cannot be read.
Result<ShopView> shop(LauncherService& service, bool force);
// True when the browser was asked to open the page; false in sandbox mode.
Result<bool> open_shop(LauncherService& service, const std::optional<std::string>& slug);

}  // namespace qiro
