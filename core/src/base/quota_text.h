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
std::string price_text(const SiteStatus& status, std::int64_t quota);

}  // namespace qiro
