#pragma once
// The top-up settings: the site's raw settings read strictly, then cut to the form the wallet
// can offer (amount range, preset amounts, payment methods, volume discounts, currency).

#include "base/app_error.h"
#include "base/json_record.h"
#include "base/site_status.h"
#include "models/currency_view.h"
#include "site/site_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qiro {

// The "data" of GET /api/user/topup/info. Absent and null members keep these defaults.
struct RawTopupInfo {
  bool enable_online_topup = false;
  bool enable_redemption = false;
  json::array pay_methods;
  std::int64_t min_topup = 0;
  std::vector<std::int64_t> amount_options;
  std::vector<std::pair<std::string, double>> discount;  // member name, factor
};

struct PayMethodView {
  std::string id;
  std::string name;
  std::optional<std::int64_t> min_amount;
  bool operator==(const PayMethodView&) const = default;
};
BOOST_DESCRIBE_STRUCT(PayMethodView, (), (id, name, min_amount))

struct TopupInfoView {
  bool online = false;
  bool redemption = false;
  std::int64_t min_amount = 1;
  std::int64_t max_amount = 4000;
  std::vector<std::int64_t> amount_options;
  std::vector<PayMethodView> methods;
  std::vector<std::pair<std::int64_t, double>> discounts;  // [amount, price factor]
  CurrencyView currency;
};
BOOST_DESCRIBE_STRUCT(TopupInfoView, (),
                      (online, redemption, min_amount, max_amount, amount_options, methods,
                       discounts, currency))

inline constexpr std::size_t kMaxPayMethods = 8;
inline constexpr std::size_t kMaxAmountOptions = 12;

// Nothing when any member has the wrong type (the whole answer is then unreadable).
std::optional<RawTopupInfo> read_raw_topup_info(const json::value& data);

// One usable payment method, or nothing for a bad or refused entry.
std::optional<PayMethodView> parse_pay_method(const json::value& entry);

// The largest amount of one order for a site's quota_per_unit: the site keeps quota in a 32-bit
// signed field, so one order may not exceed it; 4000 at most.
std::int64_t max_topup_amount(double quota_per_unit);

// The settings view from the raw settings and the site status; never fails.
TopupInfoView build_topup_info(const RawTopupInfo& raw, const SiteStatus& status);

// Reads the settings from the site and cuts them to the form the wallet offers.
Result<TopupInfoView> fetch_topup_info(const SiteContext& site, const Session& session);

}  // namespace qiro
