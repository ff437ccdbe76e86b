#pragma once
// Quota spent today and in the last seven days, from the site's usage statistics.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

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

// One statistics call (no session clearing here; callers apply the unauthorized rule).
Result<std::int64_t> fetch_usage_quota(LauncherService& service, const Session& session,
                                       const UsageQuery& query);

// The command body: {"today", "week"}.
Result<json::value> usage(LauncherService& service, std::uint64_t today_start);

}  // namespace qiro
