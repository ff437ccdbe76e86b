#pragma once
// Quota units shown as money (or tokens) in the site's display currency.

#include "base/site_status.h"

#include <cstdint>
#include <string>

namespace qiro {

struct QuotaText {
  std::string text;
  double amount = 0;
};

QuotaText quota_text(const SiteStatus& status, std::int64_t quota);
// The symbol of the site's own currency ("CUSTOM") as money shows it: the site's text without
// bidirectional formatting characters, "¤" when that leaves nothing.
std::string custom_currency_symbol(const SiteStatus& status);
std::string price_text(const SiteStatus& status, std::int64_t quota);

}  // namespace qiro
