/*
 * Reads the log page's query from JSON, checks its two text filters, and fetches one page of the
 * user's request log with the quota spent over the same filtered range. read_log_query checks
 * types and ranges. check_log_query trims the filters and bounds their length.
 * fetch_usage_log_page clamps the page and the end time, then reads the log page and after it the
 * statistics total. It turns each raw log into a display row priced from the site status, and if
 * either call fails the whole page fails.
 */
#include "billing/usage_logs.h"

#include "base/quota_text.h"
#include "base/text.h"
#include "billing/usage_log_rows.h"
#include "billing/usage_totals.h"
#include "models/currency_view.h"
#include "site/site_request.h"

#include <limits>

namespace qiro {
namespace {

// The one error every malformed query member gets, whichever member failed.
AppError bad_query() {
  return app_error(code::kInvalidInput, "查询条件无效。");
}

// A non-negative integer; values of 2^63 and above count as 0.
bool read_time(const json::value* v, std::int64_t& out) {
  // An absent or null member leaves `out` as it was, which is 0 for a fresh LogQuery.
  if (!v || v->is_null()) return true;
  if (v->is_uint64()) {
    out = 0;
    return true;
  }
  if (!v->is_int64() || v->get_int64() < 0) return false;
  out = v->get_int64();
  return true;
}

bool read_text(const json::value* v, std::string& out) {
  // An absent or null member leaves the filter empty.
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

}  // namespace

Result<LogQuery> read_log_query(const json::value& v) {
  LogQuery q;
  // A null argument means the defaults: page 0 (served as page 1), no time bounds and no filters.
  if (v.is_null()) return q;
  if (!v.is_object()) return bad_query();
  const json::object& o = v.get_object();
  if (const json::value* p = find_member(o, "page"); p && !p->is_null()) {
    auto n = get_u64(*p);
    // The page must fit 32 bits, so 4294967296 is refused rather than clamped.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return bad_query();
    q.page = *n;
  }
  // The `||` chain stops at the first member that fails, so later members are not read.
  if (!read_time(find_member(o, "start"), q.start) || !read_time(find_member(o, "end"), q.end) ||
      !read_text(find_member(o, "model"), q.model) ||
      !read_text(find_member(o, "keyName"), q.key_name)) {
    return bad_query();
  }
  return q;
}

Result<std::string> check_log_filter(std::string_view text) {
  // Length is counted in code points after trimming, not in bytes.
  std::string_view t = trim_unicode(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    std::uint32_t cp = code_point_at(t, i, len);
    // C0 controls (tab and newline among them), DEL and the C1 range are refused wherever they
    // appear.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      return app_error(code::kInvalidInput, "筛选条件过长。");
    }
    ++chars;
    i += len;
  }
  // For example, 100 CJK characters (300 UTF-8 bytes) pass and 101 fail.
  if (chars > 100) return app_error(code::kInvalidInput, "筛选条件过长。");
  return std::string(t);
}

std::int64_t effective_log_page(std::uint64_t page) {
  if (page == 0) return 1;
  // For example, page 500 becomes 200.
  if (page > static_cast<std::uint64_t>(kLogPageMax)) return kLogPageMax;
  return static_cast<std::int64_t>(page);
}

bool log_has_more(std::int64_t page, std::size_t rows, std::int64_t total) {
  // For example, page 2 with 50 rows and total 120 gives 50 + 50 = 100 < 120, so there is more. On
  // page 200 this is false, since no later page can be asked for.
  return page < kLogPageMax && (page - 1) * kLogPageSize + static_cast<std::int64_t>(rows) < total;
}

std::int64_t log_total(const json::value& data) {
  if (!data.is_object()) return 0;
  const json::value* t = find_member(data.get_object(), "total");
  // Totals above the int64 range (uint64 values) also read as 0.
  if (!t || !t->is_int64() || t->get_int64() < 0) return 0;
  return t->get_int64();
}

Result<LogQuery> check_log_query(LogQuery query) {
  // Each filter is replaced by its trimmed form, and the first one that fails returns its error.
  QIRO_ASSIGN(query.model, check_log_filter(query.model));
  QIRO_ASSIGN(query.key_name, check_log_filter(query.key_name));
  return query;
}

Result<UsageLogPage> fetch_usage_log_page(const SiteContext& site, const Session& session,
                                          const LogQuery& query, std::int64_t now) {
  const std::int64_t page = effective_log_page(query.page);
  // An unset end (0) or one after `now` becomes `now`. For example, end 0 with now 1700 gives
  // 1700.
  const std::int64_t end = (query.end < 1 || query.end > now) ? now : query.end;
  const SiteStatus status = site.status_or_default();
  const UsageQuery range{query.start, end, query.model, query.key_name};

  struct Page {
    std::int64_t total = 0;
    std::vector<RawLog> logs;
  };
  auto read_page = [&]() -> Result<Page> {
    auto req = authed_request(site, "GET", "/api/log/self", session);
    for (auto& [k, v] : usage_log_query(range.start, range.end, range.model, range.key_name)) {
      req.query(k, v);
    }
    req.query("p", std::to_string(page)).query("page_size", std::to_string(kLogPageSize));
    QIRO_ASSIGN(SiteReply reply, send_and_check(req));
    Page out;
    out.total = log_total(reply.data);
    // Data that is not an object gives an empty page, and log_total has already returned 0 for it.
    if (!reply.data.is_object()) return out;
    const json::value* items = find_member(reply.data.get_object(), "items");
    // Missing or null items give a page without rows that still keeps the total.
    if (!items || items->is_null()) return out;
    if (!items->is_array()) return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
    const JsonPlace items_place = reply.place.member("items");
    const auto& list = items->get_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto log = read_raw_log(list[i], items_place.element(i));
      // One unreadable item fails the whole page instead of being skipped.
      if (!log) return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
      out.logs.push_back(std::move(*log));
    }
    return out;
  };
  // The statistics call is sent only after the log page has been read.
  QIRO_ASSIGN(Page read, read_page());
  QIRO_ASSIGN(std::int64_t quota, fetch_usage_quota(site, session, range));
  const CurrencyView currency = currency_view(status);
  UsageLogPage out;
  for (const auto& log : read.logs) {
    out.rows.push_back(usage_log_row(log, price_text(status, log.quota), currency));
  }
  out.total = read.total;
  out.page = page;
  out.has_more = log_has_more(page, out.rows.size(), read.total);
  // The cost comes from the statistics call over the whole filtered range, so it covers every
  // page, not just these rows.
  out.cost = quota_text(status, quota).text;
  return out;
}

}  // namespace qiro
