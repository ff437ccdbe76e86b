/*
 * Reads the site's top-up settings strictly, then narrows them to what the wallet offers.
 * read_raw_topup_info rejects the whole answer when any member has a wrong type. build_topup_info
 * then quietly drops whatever is out of range: refused or malformed payment methods, preset
 * amounts and discount tiers outside the amount range, and factors that are not reductions. The
 * amount ceiling comes from the site status through max_topup_amount, and a token currency turns
 * online payment off.
 */
#include "billing/topup_settings.h"

#include "base/helpers.h"
#include "base/text.h"
#include "site/site_request.h"

#include <algorithm>
#include <cmath>

namespace qiro {
namespace {

constexpr std::string_view kUnreadable = "网站返回的数据格式和预期不一致。";

// The payment types the launcher cannot hand to a browser form.
bool is_refused_pay_type(std::string_view id) {
  // parse_pay_method returns nothing for these ids, so they are never offered even when the site
  // lists them.
  return id == "stripe" || id == "creem" || id == "waffo" || id == "waffo_pancake";
}

bool is_method_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A string trimmed, or a number as its decimal text; anything else is empty.
std::string member_text(const json::object& o, std::string_view key) {
  const json::value* v = find_member(o, key);
  if (!v) return {};
  // Numbers come back as their JSON text, so a min_topup of 50 and "50" read the same.
  if (v->is_string()) return std::string(trim_unicode(v->get_string()));
  if (v->is_int64() || v->is_uint64() || v->is_double()) return to_json(*v);
  return {};
}

bool read_bool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = find_member(o, key);
  if (!v || v->is_null()) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool read_i64(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = find_member(o, key);
  if (!v || v->is_null()) return true;
  auto n = get_i64(*v);
  if (!n) return false;
  out = *n;
  return true;
}

}  // namespace

std::optional<RawTopupInfo> read_raw_topup_info(const json::value& data) {
  if (!data.is_object()) return std::nullopt;
  const json::object& o = data.get_object();
  RawTopupInfo raw;
  if (!read_bool(o, "enable_online_topup", raw.enable_online_topup)) return std::nullopt;
  if (!read_bool(o, "enable_redemption", raw.enable_redemption)) return std::nullopt;
  if (!read_i64(o, "min_topup", raw.min_topup)) return std::nullopt;
  // Entries are only checked to be objects here; parse_pay_method judges each one later and skips
  // a bad entry instead of failing the answer.
  if (const json::value* v = find_member(o, "pay_methods"); v && !v->is_null()) {
    if (!v->is_array()) return std::nullopt;
    for (const auto& e : v->get_array()) {
      if (!e.is_object()) return std::nullopt;
    }
    raw.pay_methods = v->get_array();
  }
  if (const json::value* v = find_member(o, "amount_options"); v && !v->is_null()) {
    if (!v->is_array()) return std::nullopt;
    for (const auto& e : v->get_array()) {
      auto n = get_i64(e);
      if (!n) return std::nullopt;
      raw.amount_options.push_back(*n);
    }
  }
  if (const json::value* v = find_member(o, "discount"); v && !v->is_null()) {
    if (!v->is_object()) return std::nullopt;
    // A member name is kept as text and parsed only in build_topup_info, so a non-numeric name
    // does not fail here, but a factor that is not a number does.
    for (const auto& m : v->get_object()) {
      auto f = get_number(m.value());
      if (!f) return std::nullopt;
      raw.discount.emplace_back(std::string(m.key()), *f);
    }
  }
  return raw;
}

std::optional<PayMethodView> parse_pay_method(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::object& o = entry.get_object();
  PayMethodView m;
  m.id = member_text(o, "type");
  // The id must be 1 to 40 ASCII letters, digits, '-' or '_'.
  if (m.id.empty() || m.id.size() > 40) return std::nullopt;
  if (!std::all_of(m.id.begin(), m.id.end(), is_method_id_char)) return std::nullopt;
  if (is_refused_pay_type(m.id)) return std::nullopt;
  std::string name = shown_text(member_text(o, "name"));
  m.name = name.empty() ? m.id : take_chars(name, 20);
  if (auto min = parse_signed_decimal(member_text(o, "min_topup")); min && *min > 0) {
    m.min_amount = *min;
  }
  return m;
}

std::int64_t max_topup_amount(double quota_per_unit) {
  // NaN, infinity and rates below 1 take 4000. For 500000: floor(2147483647 / 500000) - 1 = 4293,
  // clamped to 4000. For 1000000 the result is 2146.
  if (!std::isfinite(quota_per_unit) || quota_per_unit < 1) return 4000;
  double q = std::floor(2147483647.0 / quota_per_unit) - 1;
  return static_cast<std::int64_t>(std::clamp(q, 1.0, 4000.0));
}

TopupInfoView build_topup_info(const RawTopupInfo& raw, const SiteStatus& status) {
  TopupInfoView v;
  v.max_amount = max_topup_amount(status.quota_per_unit);
  v.min_amount = std::max<std::int64_t>(raw.min_topup, 1);
  if (raw.enable_online_topup) {
    for (const auto& e : raw.pay_methods) {
      // The limit counts accepted methods only, so refused entries do not use up a slot.
      if (v.methods.size() == kMaxPayMethods) break;
      if (auto m = parse_pay_method(e)) v.methods.push_back(std::move(*m));
    }
  }
  for (std::int64_t a : raw.amount_options) {
    if (a >= v.min_amount && a <= v.max_amount) v.amount_options.push_back(a);
  }
  // Sort plus unique removes duplicates, and the later cut keeps the smallest amounts: [100, 5, 5,
  // 9000] within 1..4000 becomes [5, 100].
  std::sort(v.amount_options.begin(), v.amount_options.end());
  v.amount_options.erase(std::unique(v.amount_options.begin(), v.amount_options.end()),
                         v.amount_options.end());
  if (v.amount_options.size() > kMaxAmountOptions) v.amount_options.resize(kMaxAmountOptions);
  for (const auto& [name, factor] : raw.discount) {
    auto amount = parse_signed_decimal(trim_unicode(name));
    if (!amount || *amount < v.min_amount || *amount > v.max_amount) continue;
    // The negated test also drops a NaN factor.
    if (!(factor > 0 && factor < 1)) continue;
    v.discounts.emplace_back(*amount, factor);
  }
  std::stable_sort(v.discounts.begin(), v.discounts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  v.currency = currency_view(status);
  // Methods are cleared after being filled, so online needs enable_online_topup and a currency not
  // shown in tokens.
  if (v.currency.tokens) v.methods.clear();
  v.online = !v.methods.empty();
  v.redemption = raw.enable_redemption;
  return v;
}

Result<TopupInfoView> fetch_topup_info(const SiteContext& site, const Session& session) {
  QIRO_ASSIGN(SiteReply reply,
              send_and_check(authed_request(site, "GET", "/api/user/topup/info", session)));
  auto raw = read_raw_topup_info(reply.data);
  if (!raw) return app_error(code::kServer, kUnreadable);
  return build_topup_info(*raw, site.status_or_default());
}

}  // namespace qiro
