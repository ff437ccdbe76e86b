#pragma once
// The user's latest top-up orders as display rows with fixed labels.

#include "base/app_error.h"
#include "base/json.h"
#include "site/site_context.h"

#include <string>
#include <string_view>

namespace qiro {

std::string topup_method_label(std::string_view payment_method);
std::string topup_status_label(std::string_view status);
// Two decimals, no symbol; negative or NaN money shows as 0.00.
std::string topup_money_text(double money);

// The rows of a records answer's "data"; server when "items" does not read.
Result<json::array> topup_record_rows(const json::value& data);

// The first page (20) of the user's orders as rows.
Result<json::array> fetch_topup_records(const SiteContext& site, const Session& session);

}  // namespace qiro
