#pragma once
// One page of the user's request log as display rows, with the total cost of the filtered range.

#include "base/app_error.h"
#include "base/json_record.h"
#include "billing/usage_log_rows.h"
#include "site/site_context.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::int64_t kLogPageSize = 50;
inline constexpr std::int64_t kLogPageMax = 200;

struct LogQuery {
  std::uint64_t page = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string model;
  std::string key_name;
};
// The shape the page sends; read_log_query reads it.
BOOST_DESCRIBE_STRUCT(LogQuery, (), (page, start, end, model, key_name))

struct UsageLogPage {
  std::vector<UsageLogRow> rows;
  std::int64_t total = 0;
  std::int64_t page = 0;
  bool has_more = false;
  std::string cost;  // of the whole filtered range
};
BOOST_DESCRIBE_STRUCT(UsageLogPage, (), (rows, total, page, has_more, cost))

// The query argument; invalid_input for a member of the wrong type or range.
Result<LogQuery> read_log_query(const json::value& v);

// The trimmed filter, or invalid_input "筛选条件过长。".
Result<std::string> check_log_filter(std::string_view text);

// 0 counts as 1, anything above the cap as the cap.
std::int64_t effective_log_page(std::uint64_t page);
bool log_has_more(std::int64_t page, std::size_t rows, std::int64_t total);

// "total" of the page data: a non-negative integer, else 0.
std::int64_t log_total(const json::value& data);

// The query with both filters checked and trimmed (nothing is sent when one fails).
Result<LogQuery> check_log_query(LogQuery query);

// One page of a checked query, with the range's total cost; `now` bounds the end.
Result<UsageLogPage> fetch_usage_log_page(const SiteContext& site, const Session& session,
                                          const LogQuery& query, std::int64_t now);

}  // namespace qiro
