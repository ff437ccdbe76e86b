/*
 * Builds the usage-log display row for one request. read_raw_log accepts the log as an object or a
 * positional array and fails on any wrongly typed member. usage_log_row parses the free-form
 * "other" text once into an Other and passes it to format_log_row, which fills the overview, token
 * and billing sections and the one-line price summary. Bad values inside "other" are clamped or
 * skipped rather than rejected, so they cost detail rows, never the row. Prices are site ratios
 * times currency.rate, printed after the currency symbol.
 */
#include "billing/usage_log_rows.h"

#include "base/helpers.h"
#include "base/text.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace qiro {
namespace {

// frt values outside 1..3,599,999 milliseconds show no first-token time.
constexpr std::int64_t kFirstTokenMaxMs = 3'599'999;
// "other" is read like any JSON text: a member given twice counts once, with its last value.
constexpr JsonParseOptions kLenient{.reject_duplicates = false};

// Absent and null keep the default; another type fails.
template <typename T, typename Get>
bool read_member(const json::value* v, T& out, Get get) {
  if (!v || v->is_null()) return true;
  auto r = get(*v);
  if (!r) return false;
  out = std::move(*r);
  return true;
}

// The parsed "other" document, read once per row; lookups in anything but an object find
// nothing.
class Other {
 public:
  // Text that does not parse, or parses to a non-object, leaves doc_ null, so every lookup finds
  // nothing and each reader returns its empty or zero result.
  explicit Other(std::string_view text) {
    if (auto v = parse_json(text, kLenient); v && v->is_object()) doc_ = std::move(*v);
  }
  const json::value* get(std::string_view key) const {
    if (!doc_.is_object()) return nullptr;
    return find_member(doc_.get_object(), key);
  }
  std::optional<double> finite(std::string_view key) const {
    const json::value* v = get(key);
    if (!v) return std::nullopt;
    auto n = get_number(*v);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
  }
  // Finite and non-negative, cut toward zero; else 0.
  std::int64_t count(std::string_view key) const {
    auto n = finite(key);
    if (!n || *n < 0) return 0;
    // Values from 9.2e18 up are clamped before a cast that would leave the int64 range: 12.9 gives
    // 12, -4 gives 0, 1e19 gives INT64_MAX.
    if (*n >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(std::trunc(*n));
  }
  std::string trimmed_text(std::string_view key) const {
    const json::value* v = get(key);
    if (!v || !v->is_string()) return {};
    return std::string(trim_unicode(v->get_string()));
  }
  // A text member as the details show it.
  std::string shown_member(std::string_view key) const {
    const json::value* v = get(key);
    if (!v || !v->is_string()) return {};
    return std::string(trim_unicode(shown_text(v->get_string())));
  }
  // A non-negative integer, or a finite float cut toward zero.
  std::optional<std::uint64_t> unsigned_count(std::string_view key) const {
    const json::value* v = get(key);
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64()) {
      if (v->get_int64() < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v->get_int64());
    }
    if (v->is_double()) {
      // Truncation comes before the checks, so 3.7 counts as 3 and -0.5 becomes -0, which passes d
      // < 0 and gives 0; from 1.8e19 up the value is refused, below the uint64 limit.
      double d = std::trunc(v->get_double());
      if (!std::isfinite(d) || d < 0 || d >= 1.8e19) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
  }

 private:
  json::value doc_;
};

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Removes at most max_strip trailing zeros and keeps at least keep_decimals digits after the dot:
// with 2, 2, "1.5000" gives "1.50" and "0.1230" gives "0.123".
std::string strip_zeros(std::string s, std::size_t max_strip, std::size_t keep_decimals) {
  auto dot = s.find('.');
  if (dot == std::string::npos) return s;
  for (std::size_t i = 0; i < max_strip && s.size() > dot + 1 + keep_decimals && s.back() == '0';
       ++i) {
    s.pop_back();
  }
  return s;
}

// Drops every trailing zero and then a bare dot: "2.5000" gives "2.5" and "3.0000" gives "3"; text
// without a dot keeps its zeros, so "100" stays.
std::string trim_number(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string effort_label(std::string_view effort) {
  if (effort == "low") return "低";
  if (effort == "medium") return "中";
  if (effort == "high") return "高";
  if (effort == "xhigh") return "极高";
  if (effort == "minimal") return "最低";
  // An unknown effort is shown as the site wrote it, cut to 20 characters.
  return take_chars(effort, 20);
}

// A site text as the details show it, cut to `max` characters. The details are only shown, so
// names and ids lose their bidirectional formatting characters here too.
std::string shown_cut(std::string_view text, std::size_t max) {
  return take_chars(shown_text(text), max);
}

using Rows = std::vector<std::pair<std::string, std::string>>;

LogSection section(std::string title, const Rows& rows) {
  LogSection s{std::move(title), {}};
  for (const auto& [label, value] : rows) s.rows.push_back({label, value});
  return s;
}

std::optional<std::int64_t> first_token_ms(const RawLog& log, const Other& other) {
  if (!log.is_stream) return std::nullopt;
  auto frt = other.unsigned_count("frt");
  // A missing, zero or out-of-range frt gives nothing, and non-stream requests never show one.
  if (!frt || *frt < 1 || *frt > static_cast<std::uint64_t>(kFirstTokenMaxMs)) return std::nullopt;
  return static_cast<std::int64_t>(*frt);
}

Rows overview_rows(const RawLog& log, const Other& other) {
  Rows rows;
  // The id and the IP are trimmed again after shown_text, so text made only of formatting
  // characters and spaces leaves the row out.
  std::string request_id = take_chars(trim_unicode(shown_text(log.request_id)), 80);
  if (!request_id.empty()) rows.emplace_back("请求 ID", request_id);
  rows.emplace_back("模型", shown_cut(log.model_name, 80));
  const json::value* mapped = other.get("is_model_mapped");
  // The upstream model shows only for a real JSON true, not a string or a number.
  if (mapped && mapped->is_bool() && mapped->get_bool()) {
    std::string upstream = other.shown_member("upstream_model_name");
    if (!upstream.empty()) rows.emplace_back("实际模型", take_chars(upstream, 80));
  }
  std::string key = shown_cut(log.token_name, 60);
  if (!key.empty()) rows.emplace_back("密钥", key);
  // The log's own group wins; "other" is consulted only when it is empty.
  std::string group = log.group.empty() ? other.shown_member("group") : shown_text(log.group);
  group = take_chars(group, 60);
  if (!group.empty()) rows.emplace_back("分组", group);
  rows.emplace_back("方式", log.is_stream ? "流式" : "非流式");
  // The duration row needs a positive use_time, and the first-token part is added only inside it.
  if (log.use_time > 0) {
    std::string took = duration_text(log.use_time);
    if (auto ms = first_token_ms(log, other)) {
      // One decimal with a trailing zero trimmed: 1340 ms gives "1.3" and 2000 ms gives "2".
      took += "（首字 " + trim_number(fixed(static_cast<double>(*ms) / 1000.0, 1)) + " 秒）";
    }
    rows.emplace_back("用时", took);
  }
  std::string effort = other.shown_member("reasoning_effort");
  if (!effort.empty()) rows.emplace_back("推理强度", effort_label(effort));
  std::string ip = take_chars(trim_unicode(shown_text(log.ip)), 60);
  if (!ip.empty()) rows.emplace_back("IP 地址", ip);
  return rows;
}

// The sum of two counts (never negative), or the largest count when it would not fit: each
// count alone may already be the largest.
std::int64_t add_counts(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

// A rate rounded to a count; one too large for a count shows the largest.
std::int64_t rounded_rate(double rate) {
  // 2^63, the first double past the largest count.
  if (rate >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return std::llround(rate);
}

struct CacheCounts {
  std::int64_t read = 0, w5 = 0, w1 = 0, write = 0;
  // The site did not split the written tokens by how long they are kept.
  bool unsplit() const { return w5 == 0 && w1 == 0; }
};

CacheCounts cache_counts(const Other& other) {
  CacheCounts c;
  c.read = other.count("cache_tokens");
  c.w5 = other.count("cache_creation_tokens_5m");
  c.w1 = other.count("cache_creation_tokens_1h");
  c.write = add_counts(c.w5, c.w1);
  // When neither split count is positive, the unsplit count is used and the split counts stay
  // zero, so unsplit() holds.
  if (c.write < 1) c.write = other.count("cache_creation_tokens");
  return c;
}

void billing_rows(const Other& other, const CacheCounts& c, const CurrencyView& currency,
                  Rows& rows, std::string& summary) {
  // Tiered, per-call and per-token modes are tried in that order, and the first that applies
  // returns; a missing or negative model_ratio adds no rows and leaves summary empty.
  if (other.trimmed_text("billing_mode") == "tiered_expr") {
    std::string tier = take_chars(other.shown_member("matched_tier"), 40);
    if (tier.empty()) tier = "无匹配结果";
    rows.emplace_back("计费方式", "分段计费");
    rows.emplace_back("命中阶梯", tier);
    summary = "分段 · " + tier;
    return;
  }
  if (auto price = other.finite("model_price"); price && *price > 0) {
    rows.emplace_back("计费方式", "按次计费");
    // In a token currency the mode row stays, but the price row and the summary are skipped.
    if (currency.tokens) return;
    std::string text = unit_price_text(*price, currency);
    rows.emplace_back("每次价格", text);
    summary = "按次 " + text;
    return;
  }
  auto ratio = other.finite("model_ratio");
  if (!ratio || *ratio < 0) return;
  rows.emplace_back("计费方式", "按量计费");
  if (currency.tokens) {
    rows.emplace_back("模型倍率", ratio_text(*ratio));
    return;
  }
  // The site's ratio 1 is 2 currency units per million tokens.
  const double base = 2 * *ratio;
  // Without completion_ratio the output price equals the input price; model_ratio 1.5 with
  // completion_ratio 4 gives 3 and 12 per million before currency.rate.
  const double completion = other.finite("completion_ratio").value_or(1);
  rows.emplace_back("输入单价", per_million_text(base, currency));
  rows.emplace_back("输出单价", per_million_text(base * completion, currency));
  // The cache read price shows only when some cache tokens were read.
  if (auto cache = other.finite("cache_ratio"); cache && c.read != 0) {
    rows.emplace_back("缓存读取单价", per_million_text(base * *cache, currency));
  }
  if (c.write >= 1) {
    struct Candidate {
      const char* label;
      const char* key;
      bool when;
    };
    // The unsplit price applies only when no 5-minute or 1-hour counts exist, and each split price
    // only when its count is non-zero; a ratio of zero or less hides its row.
    const Candidate candidates[] = {
        {"缓存写入单价", "cache_creation_ratio", c.unsplit()},
        {"缓存写入单价（5 分钟）", "cache_creation_ratio_5m", c.w5 != 0},
        {"缓存写入单价（1 小时）", "cache_creation_ratio_1h", c.w1 != 0},
    };
    for (const auto& k : candidates) {
      auto r = other.finite(k.key);
      if (k.when && r && *r > 0) rows.emplace_back(k.label, per_million_text(base * *r, currency));
    }
  }
  summary = unit_price_text(base, currency) + " / " + unit_price_text(base * completion, currency);
}

}  // namespace

std::optional<RawLog> read_raw_log(const json::value& v, const JsonPlace& place) {
  // This order is also the positional array order and the index into values[], which is how each
  // read_member below finds its field.
  static const std::initializer_list<std::string_view> kFields = {
      "created_at",    "model_name",        "token_name", "quota",
      "prompt_tokens", "completion_tokens", "use_time",   "is_stream",
      "group",         "request_id",        "ip",         "other"};
  const json::value* values[12] = {};
  if (v.is_object()) {
    // When place reports that any of these names repeats, the whole log is refused, unlike the
    // lenient parse of "other".
    if (place.repeats_any(kFields)) return std::nullopt;
    const json::object& o = v.get_object();
    std::size_t i = 0;
    for (auto name : kFields) values[i++] = find_member(o, name);
  } else if (v.is_array() && v.get_array().size() <= kFields.size()) {
    const json::array& a = v.get_array();
    for (std::size_t i = 0; i < a.size(); ++i) values[i] = &a[i];
  } else {
    return std::nullopt;
  }
  RawLog log;
  auto str = [](const json::value& x) { return get_string(x); };
  auto i64 = [](const json::value& x) { return get_i64(x); };
  auto boolean = [](const json::value& x) { return get_bool(x); };
  bool ok =
      read_member(values[0], log.created_at, i64) && read_member(values[1], log.model_name, str) &&
      read_member(values[2], log.token_name, str) && read_member(values[3], log.quota, i64) &&
      read_member(values[4], log.prompt_tokens, i64) &&
      read_member(values[5], log.completion_tokens, i64) &&
      read_member(values[6], log.use_time, i64) && read_member(values[7], log.is_stream, boolean) &&
      read_member(values[8], log.group, str) && read_member(values[9], log.request_id, str) &&
      read_member(values[10], log.ip, str) && read_member(values[11], log.other, str);
  if (!ok) return std::nullopt;
  return log;
}

std::string grouped_digits(std::int64_t n) {
  // Negatives print as 0. A comma goes before each digit whose remaining digit count is a multiple
  // of three: 1234567 gives "1,234,567".
  std::string digits = std::to_string(n < 0 ? 0 : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string unit_price_text(double x, const CurrencyView& currency) {
  const double y = x * currency.rate;
  // A positive price that would print as 0.0000 shows as "<" and 0.0001; zero shows as 0.00.
  if (y > 0 && y < 0.0001) return "<" + currency.symbol + "0.0001";
  return currency.symbol + strip_zeros(fixed(y, 4), 2, 2);
}

std::string per_million_text(double x, const CurrencyView& currency) {
  return unit_price_text(x, currency) + " / 百万";
}

std::string ratio_text(double r) {
  return trim_number(fixed(r, 4)) + "x";
}

std::string duration_text(std::int64_t t) {
  // 45 gives 45 seconds, 120 gives 2 minutes, 125 gives 2 minutes 5 seconds.
  if (t < 60) return std::to_string(t) + " 秒";
  if (t % 60 == 0) return std::to_string(t / 60) + " 分";
  return std::to_string(t / 60) + " 分 " + std::to_string(t % 60) + " 秒";
}

std::optional<std::uint64_t> other_count(std::string_view other, std::string_view key) {
  return Other(other).unsigned_count(key);
}

namespace {

LogRowDetails format_log_row(const RawLog& log, const Other& other, const std::string& cost,
                             const CurrencyView& currency) {
  LogRowDetails d;
  const CacheCounts c = cache_counts(other);
  d.write_tokens = c.write;
  // Output tokens per second of total use time, rounded: 250 tokens over 4 seconds gives 63, since
  // 62.5 rounds away from zero.
  if (log.use_time >= 1 && log.completion_tokens >= 1) {
    d.speed = rounded_rate(static_cast<double>(log.completion_tokens) /
                           static_cast<double>(log.use_time));
  }
  Rows tokens;
  tokens.emplace_back("输入", grouped_digits(log.prompt_tokens));
  tokens.emplace_back("输出", grouped_digits(log.completion_tokens));
  if (c.read != 0) tokens.emplace_back("缓存读取", grouped_digits(c.read));
  if (c.w5 != 0) tokens.emplace_back("缓存写入（5 分钟）", grouped_digits(c.w5));
  if (c.w1 != 0) tokens.emplace_back("缓存写入（1 小时）", grouped_digits(c.w1));
  if (c.unsplit() && c.write > 0) tokens.emplace_back("缓存写入", grouped_digits(c.write));
  if (d.speed) tokens.emplace_back("输出速度", std::to_string(*d.speed) + " tokens / 秒");

  Rows billing;
  billing_rows(other, c, currency, billing, d.summary);
  // A non-negative user group ratio takes the place of the group ratio, so at most one of the two
  // rows shows.
  if (auto r = other.finite("user_group_ratio"); r && *r >= 0) {
    billing.emplace_back("专属倍率", ratio_text(*r));
  } else if (auto g = other.finite("group_ratio"); g && *g >= 0) {
    billing.emplace_back("分组倍率", ratio_text(*g));
  }
  billing.emplace_back("总费用", cost);

  d.sections.emplace_back(section("概览", overview_rows(log, other)));
  d.sections.emplace_back(section("Token 明细", tokens));
  d.sections.emplace_back(section("计费详情", billing));
  return d;
}

}  // namespace

LogRowDetails format_log_row(const RawLog& log, const std::string& cost,
                             const CurrencyView& currency) {
  // This form parses "other" itself; usage_log_row parses it once and shares it with
  // first_token_ms and the cache count.
  return format_log_row(log, Other(log.other), cost, currency);
}

UsageLogRow usage_log_row(const RawLog& log, const std::string& cost,
                          const CurrencyView& currency) {
  const Other other(log.other);
  LogRowDetails d = format_log_row(log, other, cost, currency);
  UsageLogRow row;
  row.at = log.created_at;
  // The top-level names are cut raw, without shown_text, unlike the detail sections.
  row.model = take_chars(log.model_name, 80);
  row.key_name = take_chars(log.token_name, 60);
  row.group = take_chars(log.group, 60);
  row.input_tokens = std::max<std::int64_t>(log.prompt_tokens, 0);
  row.output_tokens = std::max<std::int64_t>(log.completion_tokens, 0);
  // The unsigned reading is used here, not the clamped count the details show.
  row.cache_tokens = other.unsigned_count("cache_tokens").value_or(0);
  row.cost = cost;
  row.seconds = std::max<std::int64_t>(log.use_time, 0);
  row.first_ms = first_token_ms(log, other);
  row.stream = log.is_stream;
  row.write_tokens = d.write_tokens;
  row.speed = d.speed;
  row.summary = std::move(d.summary);
  row.sections = std::move(d.sections);
  return row;
}

}  // namespace qiro
