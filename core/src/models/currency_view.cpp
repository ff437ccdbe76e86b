#include "models/currency_view.h"

#include "base/quota_text.h"

namespace qiro {
namespace {

// A rate the site left at zero, negative or NaN must not zero out or flip every price.
double positive_or_one(double rate) {
  return rate > 0 ? rate : 1;
}

}  // namespace

CurrencyView currency_view(const SiteStatus& status) {
  const std::string& type = status.quota_display_type;
  if (type == "CNY") return {"¥", positive_or_one(status.usd_exchange_rate), false};
  if (type == "TOKENS") return {"", 1, true};
  if (type == "CUSTOM") {
    return {custom_currency_symbol(status), positive_or_one(status.custom_currency_exchange_rate),
            false};
  }
  return {"$", 1, false};
}

}  // namespace qiro
