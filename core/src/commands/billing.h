#pragma once
// The wallet, usage and shop commands: top-up settings, quote and payment, redeem codes, top-up
// records, usage totals and logs, the shop catalogue and its pages.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

Result<json::value> topup_info(LauncherService& service);
Result<json::value> topup_quote(LauncherService& service, std::uint64_t amount);
// {"money", "opened"}; the payment page is written under the application home and, outside the
// sandbox, handed to the opener.
Result<json::value> topup_pay(LauncherService& service, std::uint64_t amount,
                              std::string_view method);
Result<json::value> redeem_code(LauncherService& service, std::string_view code);
Result<json::value> topup_records(LauncherService& service);
Result<json::value> usage(LauncherService& service, std::uint64_t today_start);
// `query` is the command's argument object.
Result<json::value> usage_logs(LauncherService& service, const json::value& query);
// Cached for ten minutes; a stale copy is answered when the shop cannot be read.
Result<json::value> shop(LauncherService& service, bool force);
// True when the browser was asked to open the page; false in sandbox mode.
Result<json::value> open_shop(LauncherService& service, const std::optional<std::string>& slug);

}  // namespace qiro
