#pragma once
// How money is shown: a symbol, display-currency units per site money unit, and whether the
// site shows raw token counts instead of money.

#include "base/json.h"
#include "base/site_status.h"

#include <string>

namespace qiro {

struct CurrencyView {
  std::string symbol;
  double rate = 1;  // always greater than 0
  bool tokens = false;
  bool operator==(const CurrencyView&) const = default;
};

CurrencyView currency_view(const SiteStatus& status);
// {"symbol", "rate", "tokens"}, in that order; a rate that is not finite is written as null.
json::object write_currency_json(const CurrencyView& view);

}  // namespace qiro
