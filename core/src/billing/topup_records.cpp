/*
 * Turns the site's list of the user's top-up orders into display rows. fetch_topup_records asks
 * for the first page of twenty. topup_record_rows checks that "items" is an array and reads each
 * entry strictly through read_raw_topup and the opt_* helpers. The label functions then fix each
 * row's money text, method label and status label. One entry that fails to read makes the whole
 * answer a server error rather than dropping just that entry.
 */
#include "billing/topup_records.h"

#include "base/helpers.h"
#include "base/text.h"
#include "site/site_request.h"

#include <cmath>
#include <cstdio>

namespace qiro {
namespace {

struct RawTopup {
  std::int64_t amount = 0;
  double money = 0;
  std::string payment_method;
  std::int64_t create_time = 0;
  std::int64_t complete_time = 0;
  std::string status;
};

// Absent and null keep the default; any other wrong type fails.
bool opt_i64(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = find_member(o, key);
  if (!v || v->is_null()) return true;
  auto n = get_i64(*v);
  if (n) out = *n;
  return n.has_value();
}

// Same rule as opt_i64, for any JSON number kept as a double.
bool opt_number(const json::object& o, std::string_view key, double& out) {
  const json::value* v = find_member(o, key);
  if (!v || v->is_null()) return true;
  auto n = get_number(*v);
  if (n) out = *n;
  return n.has_value();
}

bool opt_string(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = find_member(o, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

std::optional<RawTopup> read_raw_topup(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::object& o = v.get_object();
  RawTopup t;
  // The && chain stops at the first member of the wrong type, so an order is read whole or not at
  // all.
  bool ok = opt_i64(o, "amount", t.amount) && opt_number(o, "money", t.money) &&
            opt_string(o, "payment_method", t.payment_method) &&
            opt_i64(o, "create_time", t.create_time) &&
            opt_i64(o, "complete_time", t.complete_time) && opt_string(o, "status", t.status);
  if (!ok) return std::nullopt;
  return t;
}

}  // namespace

std::string topup_method_label(std::string_view payment_method) {
  // An empty id shows as the dash, and so does a site name that shown_text leaves empty.
  if (payment_method.empty()) return "—";
  if (payment_method == "alipay") return "支付宝";
  if (payment_method == "wxpay") return "微信支付";
  // Any other method is the site's own word for it, shown as it reads.
  std::string shown = shown_text(payment_method);
  return shown.empty() ? "—" : take_chars(shown, 20);
}

std::string topup_status_label(std::string_view status) {
  if (status == "success") return "已到账";
  if (status == "pending") return "未支付";
  if (status == "expired") return "已过期";
  if (status == "failed") return "失败";
  // Any other status, empty included, gets the fallback label; the row still keeps the raw status
  // beside it.
  return "处理中";
}

std::string topup_money_text(double money) {
  // The negated >= lets NaN, which fails every comparison, fall to zero together with negatives:
  // -3.5 and NaN both print as 0.00, and 12.5 prints as 12.50.
  if (!(money >= 0)) money = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", money);
  return buf;
}

Result<std::vector<TopupRecordRow>> topup_record_rows(const json::value& data) {
  std::vector<TopupRecordRow> rows;
  // Data that is not an object, or has no or a null "items", gives an empty list; only an "items"
  // of another type is an error.
  if (!data.is_object()) return rows;
  const json::value* items = find_member(data.get_object(), "items");
  if (!items || items->is_null()) return rows;
  if (!items->is_array()) return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
  for (const auto& item : items->get_array()) {
    auto t = read_raw_topup(item);
    if (!t) return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
    rows.push_back({t->amount, topup_money_text(t->money), topup_method_label(t->payment_method),
                    t->create_time, t->status, topup_status_label(t->status)});
  }
  return rows;
}

Result<std::vector<TopupRecordRow>> fetch_topup_records(const SiteContext& site,
                                                        const Session& session) {
  auto req = authed_request(site, "GET", "/api/user/topup/self", session);
  // Only page 1 with 20 per page is requested, so older orders never appear.
  req.query("p", "1").query("page_size", "20");
  QIRO_ASSIGN(SiteReply reply, send_and_check(req));
  return topup_record_rows(reply.data);
}

}  // namespace qiro
