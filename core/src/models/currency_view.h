#pragma once
// How money is shown: a symbol, display-currency units per site money unit, and whether the
// site shows raw token counts instead of money.

#include "base/json_record.h"
#include "base/site_status.h"

#include <string>

namespace qiro {

struct CurrencyView {
  std::string symbol;
  double rate = 1;  // always greater than 0
  bool tokens = false;
  bool operator==(const CurrencyView&) const = default;
};
// A rate that is not finite is written as null.
BOOST_DESCRIBE_STRUCT(CurrencyView, (), (symbol, rate, tokens))

CurrencyView currency_view(const SiteStatus& status);

}  // namespace qiro
