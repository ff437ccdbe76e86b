#pragma once
// Quota spent today and in the last seven days, from the site's usage statistics.

#include "base/app_error.h"
#include "base/json_record.h"
#include "site/site_context.h"

#include <cstdint>
#include <string>

namespace qiro {

// One statistics query: a time range and the two optional filters.
struct UsageQuery {
  std::int64_t start = 0;  // 0: no lower bound
  std::int64_t end = 0;
  std::string model;
  std::string key_name;
};

inline constexpr std::int64_t kDaySeconds = 86'400;

// The day start the front end sent when it lies within the last two days, else 24 hours ago.
std::int64_t effective_day_start(std::uint64_t today_start, std::int64_t now);

// "quota" of the statistics data: integers as they are, other numbers cut toward zero and
// saturated, anything else 0.
std::int64_t stat_quota(const json::value& data);

// One statistics call.
Result<std::int64_t> fetch_usage_quota(const SiteContext& site, const Session& session,
                                       const UsageQuery& query);

// The quota spent since the effective day start and in the week up to it, as money texts.
struct UsageSummary {
  std::string today;
  std::string week;
};
BOOST_DESCRIBE_STRUCT(UsageSummary, (), (today, week))

// The week is not asked for when today's call fails.
Result<UsageSummary> usage_summary(const SiteContext& site, const Session& session,
                                   std::uint64_t today_start, std::int64_t now);

}  // namespace qiro
