/*
 * Turns the site's usage statistics into quota totals. stat_quota reads one reply's quota number,
 * and fetch_usage_quota sends a range with its filters. usage_summary makes two unfiltered calls
 * ending now, one from the effective day start and one from six days before it, and formats both
 * as money texts.
 */
#include "billing/usage_totals.h"

#include "base/quota_text.h"
#include "site/site_request.h"

#include <cmath>
#include <limits>

namespace qiro {

std::int64_t effective_day_start(std::uint64_t today_start, std::int64_t now) {
  // This check keeps the cast to int64 from overflowing.
  if (today_start <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    auto d = static_cast<std::int64_t>(today_start);
    // For example, with now = 1,000,000 a start from 827,200 to 1,000,000 is kept. Zero or a
    // future start gives 913,600.
    if (d >= now - 2 * kDaySeconds && d <= now) return d;
  }
  return now - kDaySeconds;
}

std::int64_t stat_quota(const json::value& data) {
  if (!data.is_object()) return 0;
  const json::value* q = find_member(data.get_object(), "quota");
  if (!q) return 0;
  if (q->is_int64()) return q->get_int64();
  // Only values above the int64 maximum arrive as uint64, so they saturate.
  if (q->is_uint64()) return std::numeric_limits<std::int64_t>::max();
  if (q->is_double()) {
    // Truncation goes toward zero, so -2.7 becomes -2.
    double d = std::trunc(q->get_double());
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, so every value at or above it is too large for
    // int64.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

Result<std::int64_t> fetch_usage_quota(const SiteContext& site, const Session& session,
                                       const UsageQuery& query) {
  auto req = authed_request(site, "GET", "/api/log/self/stat", session);
  for (auto& [k, v] : usage_log_query(query.start, query.end, query.model, query.key_name)) {
    req.query(k, v);
  }
  QIRO_ASSIGN(SiteReply reply, send_and_check(req));
  return stat_quota(reply.data);
}

Result<UsageSummary> usage_summary(const SiteContext& site, const Session& session,
                                   std::uint64_t today_start, std::int64_t now) {
  const std::int64_t day = effective_day_start(today_start, now);
  const SiteStatus status = site.status_or_default();
  QIRO_ASSIGN(std::int64_t today, fetch_usage_quota(site, session, {day, now, {}, {}}));
  // Starting six days before the day start spans today plus the six days before it.
  QIRO_ASSIGN(std::int64_t week,
              fetch_usage_quota(site, session, {day - 6 * kDaySeconds, now, {}, {}}));
  return UsageSummary{quota_text(status, today).text, quota_text(status, week).text};
}

}  // namespace qiro
