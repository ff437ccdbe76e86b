#include "billing/usage_log_rows.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace qiro {
namespace {

const CurrencyView kDollar{"$", 1, false};
const CurrencyView kYuan{"¥", 7.2, false};
const CurrencyView kTokens{"", 1, true};

using test::J;

// Section title -> rows as "label=value" lines.
std::map<std::string, std::vector<std::string>> sections(const LogRowDetails& d) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& s : d.sections) {
    auto& rows = out[s.title];
    for (const auto& r : s.rows) rows.push_back(r.label + "=" + r.value);
  }
  return out;
}

RawLog log_with(std::string other) {
  RawLog l;
  l.model_name = "gpt-5";
  l.other = std::move(other);
  return l;
}

TEST(LogTexts, NumbersAndPrices) {
  EXPECT_EQ(grouped_digits(1234567), "1,234,567");
  EXPECT_EQ(grouped_digits(123), "123");
  EXPECT_EQ(grouped_digits(1000), "1,000");
  EXPECT_EQ(grouped_digits(-5), "0");
  struct Price {
    double x;
    const CurrencyView* c;
    const char* text;
  } prices[] = {
      {2.5, &kDollar, "$2.50"},        {0.0015, &kDollar, "$0.0015"}, {1.2345, &kYuan, "¥8.8884"},
      {0.00004, &kDollar, "<$0.0001"}, {0.0001, &kDollar, "$0.0001"}, {0, &kDollar, "$0.00"},
      {10, &kDollar, "$10.00"},        {0.123, &kDollar, "$0.123"},
  };
  for (const auto& p : prices) EXPECT_EQ(unit_price_text(p.x, *p.c), p.text) << p.x;
  EXPECT_EQ(per_million_text(2.5, kDollar), "$2.50 / 百万");
  EXPECT_EQ(ratio_text(1), "1x");
  EXPECT_EQ(ratio_text(0.5), "0.5x");
  EXPECT_EQ(ratio_text(1.25), "1.25x");
  EXPECT_EQ(ratio_text(0.8), "0.8x");
  EXPECT_EQ(duration_text(59), "59 秒");
  EXPECT_EQ(duration_text(61), "1 分 1 秒");
  EXPECT_EQ(duration_text(120), "2 分");
  EXPECT_EQ(other_count(R"({"n": 3.9})", "n"), 3u);
  EXPECT_EQ(other_count(R"({"n": -1})", "n"), std::nullopt);
  EXPECT_EQ(other_count(R"({"n": "3"})", "n"), std::nullopt);
  EXPECT_EQ(other_count("not json", "n"), std::nullopt);
}

TEST(FormatLogRow, PerTokenBillingAndCache) {
  auto l = log_with(R"({"model_ratio": 1.25, "completion_ratio": 4, "cache_ratio": 0.1,
      "cache_tokens": 2000, "cache_creation_tokens_5m": 100, "cache_creation_tokens_1h": 0,
      "cache_creation_ratio_5m": 1.25, "cache_creation_ratio": 2, "group_ratio": 1})");
  auto d = format_log_row(l, "$0.01", kDollar);
  EXPECT_EQ(d.write_tokens, 100);
  EXPECT_EQ(d.summary, "$2.50 / $10.00");
  auto s = sections(d);
  EXPECT_EQ(s["Token 明细"], (std::vector<std::string>{"输入=0", "输出=0", "缓存读取=2,000",
                                                       "缓存写入（5 分钟）=100"}));
  EXPECT_EQ(s["计费详情"],
            (std::vector<std::string>{"计费方式=按量计费", "输入单价=$2.50 / 百万",
                                      "输出单价=$10.00 / 百万", "缓存读取单价=$0.25 / 百万",
                                      "缓存写入单价（5 分钟）=$3.125 / 百万", "分组倍率=1x",
                                      "总费用=$0.01"}));
}

TEST(FormatLogRow, BillingModes) {
  struct Case {
    const char* other;
    const CurrencyView* currency;
    const char* summary;
    std::vector<std::string> billing;
  } cases[] = {
      {R"({"billing_mode": " tiered_expr ", "model_price": 3})",
       &kDollar,
       "分段 · 无匹配结果",
       {"计费方式=分段计费", "命中阶梯=无匹配结果", "总费用=C"}},
      {R"({"billing_mode": "tiered_expr", "matched_tier": " ≤200K "})",
       &kDollar,
       "分段 · ≤200K",
       {"计费方式=分段计费", "命中阶梯=≤200K", "总费用=C"}},
      {R"({"model_price": 0.00004})",
       &kDollar,
       "按次 <$0.0001",
       {"计费方式=按次计费", "每次价格=<$0.0001", "总费用=C"}},
      {R"({"model_price": 0.05})", &kTokens, "", {"计费方式=按次计费", "总费用=C"}},
      {R"({"model_price": 0, "model_ratio": 0})",
       &kDollar,
       "$0.00 / $0.00",
       {"计费方式=按量计费", "输入单价=$0.00 / 百万", "输出单价=$0.00 / 百万", "总费用=C"}},
      {R"({"model_ratio": 1.5})", &kTokens, "", {"计费方式=按量计费", "模型倍率=1.5x", "总费用=C"}},
      {R"({"user_group_ratio": 0.8, "group_ratio": 1})",
       &kDollar,
       "",
       {"专属倍率=0.8x", "总费用=C"}},
      {R"({"model_ratio": -1, "group_ratio": 0.5})", &kDollar, "", {"分组倍率=0.5x", "总费用=C"}},
      {"not json", &kDollar, "", {"总费用=C"}},
  };
  for (const auto& c : cases) {
    auto d = format_log_row(log_with(c.other), "C", *c.currency);
    EXPECT_EQ(d.summary, c.summary) << c.other;
    EXPECT_EQ(sections(d)["计费详情"], c.billing) << c.other;
  }
}

TEST(FormatLogRow, CacheWriteFallsBackToTheTotal) {
  auto d = format_log_row(
      log_with(R"({"cache_creation_tokens": 40, "model_ratio": 1, "cache_creation_ratio": 1.25})"),
      "C", kDollar);
  EXPECT_EQ(d.write_tokens, 40);
  auto s = sections(d);
  EXPECT_EQ(s["Token 明细"].back(), "缓存写入=40");
  EXPECT_EQ(s["计费详情"][3], "缓存写入单价=$2.50 / 百万");
}

// Counts the site gives at the top of their range: a sum past the largest count shows the largest
// count, with the rows of its two parts, instead of wrapping round to a negative total that
// showed no written tokens at all.
TEST(FormatLogRow, CacheWriteSumPastTheLargestCountIsTheLargest) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string prices =
      R"("model_ratio": 1, "cache_creation_ratio_5m": 1.25, "cache_creation_ratio_1h": 2,)"
      R"( "cache_creation_ratio": 3)";
  struct Case {
    const char* what;
    std::string counts;
    std::int64_t write_tokens;
    std::vector<std::string> token_rows;  // after 输入 and 输出
    std::vector<std::string> write_prices;
  } cases[] = {
      {"two parts of 6e18",
       R"("cache_creation_tokens_5m": 6e18, "cache_creation_tokens_1h": 6e18)",
       kMax,
       {"缓存写入（5 分钟）=6,000,000,000,000,000,000",
        "缓存写入（1 小时）=6,000,000,000,000,000,000"},
       {"缓存写入单价（5 分钟）=$2.50 / 百万", "缓存写入单价（1 小时）=$4.00 / 百万"}},
      {"a sum just past the largest",
       R"("cache_creation_tokens_5m": 9100000000000000000, "cache_creation_tokens_1h": 2e17)",
       kMax,
       {"缓存写入（5 分钟）=9,100,000,000,000,000,000",
        "缓存写入（1 小时）=200,000,000,000,000,000"},
       {"缓存写入单价（5 分钟）=$2.50 / 百万", "缓存写入单价（1 小时）=$4.00 / 百万"}},
      {"two parts each past the largest",
       R"("cache_creation_tokens_5m": 1e19, "cache_creation_tokens_1h": 1e300)",
       kMax,
       {"缓存写入（5 分钟）=9,223,372,036,854,775,807",
        "缓存写入（1 小时）=9,223,372,036,854,775,807"},
       {"缓存写入单价（5 分钟）=$2.50 / 百万", "缓存写入单价（1 小时）=$4.00 / 百万"}},
      {"one part at the largest, the other 0",
       R"("cache_creation_tokens_5m": 0, "cache_creation_tokens_1h": 9223372036854775807)",
       kMax,
       {"缓存写入（1 小时）=9,223,372,036,854,775,807"},
       {"缓存写入单价（1 小时）=$4.00 / 百万"}},
      {"only the total, at the largest",
       R"("cache_creation_tokens": 9223372036854775807)",
       kMax,
       {"缓存写入=9,223,372,036,854,775,807"},
       {"缓存写入单价=$6.00 / 百万"}},
  };
  for (const auto& c : cases) {
    auto d = format_log_row(log_with("{" + c.counts + ", " + prices + "}"), "C", kDollar);
    EXPECT_EQ(d.write_tokens, c.write_tokens) << c.what;
    auto s = sections(d);
    std::vector<std::string> token_rows(s["Token 明细"].begin() + 2, s["Token 明细"].end());
    EXPECT_EQ(token_rows, c.token_rows) << c.what;
    std::vector<std::string> write_prices;
    for (const auto& row : s["计费详情"]) {
      if (row.starts_with("缓存写入单价")) write_prices.push_back(row);
    }
    EXPECT_EQ(write_prices, c.write_prices) << c.what;
  }
}

// A rate too large for a count shows the largest count, never a negative one.
TEST(FormatLogRow, SpeedPastTheLargestCountIsTheLargest) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t completion_tokens;
    std::int64_t use_time;
    std::int64_t speed;
  } cases[] = {
      {kMax, 1, kMax},
      {kMax - 1023, 1, kMax - 1023},  // the largest double below 2^63, shown as it is
      {kMax, 2, std::int64_t{1} << 62},
      {kMax, kMax, 1},
  };
  for (const auto& c : cases) {
    RawLog l = log_with("{}");
    l.completion_tokens = c.completion_tokens;
    l.use_time = c.use_time;
    auto d = format_log_row(l, "C", kDollar);
    EXPECT_EQ(d.speed, c.speed) << c.completion_tokens << " / " << c.use_time;
    EXPECT_EQ(sections(d)["Token 明细"].back(),
              "输出速度=" + std::to_string(c.speed) + " tokens / 秒")
        << c.completion_tokens << " / " << c.use_time;
    EXPECT_EQ(record_json(usage_log_row(l, "C", kDollar)).at("speed"), c.speed);
  }
}

TEST(FormatLogRow, OverviewAndFirstToken) {
  RawLog l = log_with(R"({"frt": 1500, "is_model_mapped": true, "upstream_model_name": " gpt-5-x ",
      "reasoning_effort": "xhigh", "group": "vip"})");
  l.request_id = "  req-1 ";
  l.token_name = "my key";
  l.use_time = 61;
  l.is_stream = true;
  l.completion_tokens = 305;
  l.ip = " 10.0.0.1 ";
  auto d = format_log_row(l, "C", kDollar);
  EXPECT_EQ(d.speed, 5);
  EXPECT_EQ(
      sections(d)["概览"],
      (std::vector<std::string>{"请求 ID=req-1", "模型=gpt-5", "实际模型=gpt-5-x", "密钥=my key",
                                "分组=vip", "方式=流式", "用时=1 分 1 秒（首字 1.5 秒）",
                                "推理强度=极高", "IP 地址=10.0.0.1"}));
  auto row = record_json(usage_log_row(l, "C", kDollar));
  EXPECT_EQ(row.at("firstMs"), 1500);
  EXPECT_EQ(row.at("group"), "");  // the row's own group only; the detail falls back to other

  struct Case {
    const char* other;
    bool stream;
    std::int64_t use_time;
    json::value first_ms;
    const char* took;  // empty: no 用时 line
  } cases[] = {
      {R"({"frt": 2000})", true, 120, 2000, "2 分（首字 2 秒）"},
      {R"({"frt": 3600000})", true, 5, nullptr, "5 秒"},
      {R"({"frt": 3599999})", true, 5, 3599999, "5 秒（首字 3600 秒）"},
      {R"({"frt": 1500})", false, 5, nullptr, "5 秒"},
      {R"({"frt": 1500})", true, 0, 1500, ""},
  };
  for (const auto& c : cases) {
    RawLog r = log_with(c.other);
    r.is_stream = c.stream;
    r.use_time = c.use_time;
    auto j = record_json(usage_log_row(r, "C", kDollar));
    EXPECT_EQ(j.at("firstMs"), c.first_ms) << c.other;
    std::string took;
    auto lines = sections(format_log_row(r, "C", kDollar));
    for (const auto& line : lines["概览"]) {
      if (line.starts_with("用时=")) took = line.substr(std::string("用时=").size());
    }
    EXPECT_EQ(took, c.took) << c.other;
    if (c.use_time == 0) {
      EXPECT_TRUE(j.at("speed").is_null());
    }
  }
}

TEST(ReadRawLog, ObjectsArraysAndTypes) {
  auto a = read_raw_log(J(R"([1700000000, "m", "k", 5, 1, 2, 3, true, "g", "r", "ip", "{}"])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->model_name, "m");
  EXPECT_TRUE(a->is_stream);
  EXPECT_EQ(a->other, "{}");
  auto o = read_raw_log(J(R"({"model_name": null, "quota": 5, "unknown": [1]})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->quota, 5);
  EXPECT_FALSE(read_raw_log(J(R"({"quota": "5"})")));
  EXPECT_FALSE(read_raw_log(J(R"({"is_stream": 1})")));
  EXPECT_FALSE(read_raw_log(J("[1,2,3,4,5,6,7,8,9,10,11,12,13]")));
  EXPECT_FALSE(read_raw_log(J("3")));
}

TEST(UsageLogRowJson, MembersInOrderWithCacheRow) {
  RawLog l = log_with(R"({"cache_tokens": 1234, "cache_creation_tokens_1h": 10})");
  l.created_at = 5;
  l.prompt_tokens = -3;
  l.completion_tokens = 7;
  l.use_time = -1;
  std::string text = to_json(record_json(usage_log_row(l, "$0.01", kDollar)));
  EXPECT_TRUE(text.starts_with(
      R"({"at":5,"model":"gpt-5","keyName":"","group":"","inputTokens":0,"outputTokens":7,)"
      R"("cacheTokens":1234,"cost":"$0.01","seconds":0,"firstMs":null,"stream":false,)"
      R"("writeTokens":10,"speed":null,"summary":"","sections":[)"))
      << text;
}

}  // namespace
}  // namespace qiro
