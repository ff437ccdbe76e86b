#pragma once
// The user's latest top-up orders as display rows with fixed labels.

#include "base/app_error.h"
#include "base/json_record.h"
#include "site/site_context.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qiro {

// "—", 支付宝 or 微信支付 for the known types; any other method's own name without bidirectional
// formatting characters, cut to 20 characters ("—" when nothing is left).
std::string topup_method_label(std::string_view payment_method);
std::string topup_status_label(std::string_view status);
// Two decimals, no symbol; negative or NaN money shows as 0.00.
std::string topup_money_text(double money);

// One order as the records list shows it.
struct TopupRecordRow {
  std::int64_t amount = 0;
  std::string money;   // topup_money_text
  std::string method;  // topup_method_label
  std::int64_t created_at = 0;
  std::string status;
  std::string status_label;
};
BOOST_DESCRIBE_STRUCT(TopupRecordRow, (), (amount, money, method, created_at, status, status_label))

// The rows of a records answer's "data"; server when "items" does not read.
Result<std::vector<TopupRecordRow>> topup_record_rows(const json::value& data);

// The first page (20) of the user's orders as rows.
Result<std::vector<TopupRecordRow>> fetch_topup_records(const SiteContext& site,
                                                        const Session& session);

}  // namespace qiro
