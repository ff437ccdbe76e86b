#include "billing/topup_settings.h"

#include "billing_fixture.h"
#include "support/json.h"

#include <cmath>
#include <limits>

namespace qiro {
namespace {

using test::BillingTest;

using test::J;

TEST(MaxTopupAmount, FollowsTheQuotaPerUnit) {
  struct Case {
    double per_unit;
    std::int64_t max;
  } cases[] = {
      {500000, 4000},
      {1000000, 2146},
      {2147483647, 1},
      {1e12, 1},  // the quotient is 0, raised to 1
      {1, 4000},
      {0.5, 4000},
      {std::nan(""), 4000},
      {std::numeric_limits<double>::infinity(), 4000},
  };
  for (const auto& c : cases) EXPECT_EQ(max_topup_amount(c.per_unit), c.max) << c.per_unit;
}

TEST(ParsePayMethod, ReadsAndRefusesTypes) {
  struct Case {
    const char* entry;
    std::optional<PayMethodView> want;
  } cases[] = {
      {R"({"type": "alipay", "name": ""})", PayMethodView{"alipay", "alipay", std::nullopt}},
      {R"({"type": "  wxpay ", "name": " 微信 ", "min_topup": "10"})",
       PayMethodView{"wxpay", "微信", 10}},
      // The name is shown without direction controls; one of nothing else falls back to the type.
      {"{\"type\": \"alipay\", \"name\": \"\u202e付宝\u2066支\u2069\"}",
       PayMethodView{"alipay", "付宝支", std::nullopt}},
      {"{\"type\": \"alipay\", \"name\": \"\u200f\"}",
       PayMethodView{"alipay", "alipay", std::nullopt}},
      {R"({"type": 3})", PayMethodView{"3", "3", std::nullopt}},
      {R"({"type": "a", "min_topup": 0})", PayMethodView{"a", "a", std::nullopt}},
      {R"({"type": "a", "min_topup": "x"})", PayMethodView{"a", "a", std::nullopt}},
      {R"({"type": "a", "min_topup": 9.5})", PayMethodView{"a", "a", std::nullopt}},
      {R"({"type": "a", "min_topup": 12})", PayMethodView{"a", "a", 12}},
      {R"({"type": "a", "name": "一二三四五六七八九十一二三四五六七八九十多"})",
       PayMethodView{"a", "一二三四五六七八九十一二三四五六七八九十", std::nullopt}},
      // Refused types compare case-sensitively.
      {R"({"type": "stripe"})", std::nullopt},
      {R"({"type": "creem"})", std::nullopt},
      {R"({"type": "waffo"})", std::nullopt},
      {R"({"type": "waffo_pancake"})", std::nullopt},
      {R"({"type": "Stripe"})", PayMethodView{"Stripe", "Stripe", std::nullopt}},
      {R"({"type": "Waffo_pancake"})",
       PayMethodView{"Waffo_pancake", "Waffo_pancake", std::nullopt}},
      {R"({"type": "a b"})", std::nullopt},
      {R"({"type": "a.b"})", std::nullopt},
      {R"({"type": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", std::nullopt},  // 41
      {R"({"type": ""})", std::nullopt},
      {R"({"type": null})", std::nullopt},
      {R"({"name": "x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pay_method(J(c.entry)), c.want) << c.entry;
  EXPECT_TRUE(parse_pay_method(J(R"({"type": ")" + std::string(40, 'a') + R"("})")));
}

TopupInfoView build(std::string_view data, SiteStatus status = {}) {
  auto raw = read_raw_topup_info(J(data));
  EXPECT_TRUE(raw) << data;
  return build_topup_info(raw.value_or(RawTopupInfo{}), status);
}

TEST(BuildTopupInfo, MinimumOptionsAndDiscounts) {
  auto v = build(R"({"amount_options": [50, 10, 10, 5000, 20],
      "discount": {"100": 0.95, " 200 ": 0.9, "50": 1, "abc": 0.5, "5000": 0.8}})");
  EXPECT_EQ(v.min_amount, 1);
  EXPECT_EQ(v.max_amount, 4000);
  EXPECT_EQ(v.amount_options, (std::vector<std::int64_t>{10, 20, 50}));
  EXPECT_EQ(v.discounts, (std::vector<std::pair<std::int64_t, double>>{{100, 0.95}, {200, 0.9}}));

  for (auto min : {"null", "0", "-5"}) {
    EXPECT_EQ(build(std::string(R"({"min_topup": )") + min + "}").min_amount, 1) << min;
  }
  auto high = build(R"({"min_topup": 5000, "amount_options": [10], "discount": {"100": 0.9}})");
  EXPECT_EQ(high.min_amount, 5000);
  EXPECT_EQ(high.max_amount, 4000);
  EXPECT_TRUE(high.amount_options.empty());
  EXPECT_TRUE(high.discounts.empty());

  json::array many;
  for (int i = 14; i >= 1; --i) many.emplace_back(i * 10);
  auto capped = build(to_json(json::object{{"amount_options", many}}));
  ASSERT_EQ(capped.amount_options.size(), 12u);
  EXPECT_EQ(capped.amount_options.front(), 10);
  EXPECT_EQ(capped.amount_options.back(), 120);
}

TEST(BuildTopupInfo, MethodsNeedOnlinePaymentAndMoney) {
  std::string methods = R"("pay_methods": [)";
  for (int i = 0; i < 9; ++i) {
    methods += std::string(i ? "," : "") + R"({"type": "m)" + std::to_string(i) + R"("})";
  }
  methods += "]";
  auto on = build("{\"enable_online_topup\": true, " + methods + "}");
  ASSERT_EQ(on.methods.size(), 8u);
  EXPECT_EQ(on.methods.back().id, "m7");
  EXPECT_TRUE(on.online);

  auto off = build("{\"enable_online_topup\": false, " + methods + "}");
  EXPECT_TRUE(off.methods.empty());
  EXPECT_FALSE(off.online);

  SiteStatus tokens;
  tokens.quota_display_type = "TOKENS";
  auto t =
      build("{\"enable_online_topup\": true, \"amount_options\": [10], " + methods + "}", tokens);
  EXPECT_TRUE(t.methods.empty());
  EXPECT_FALSE(t.online);
  EXPECT_EQ(t.amount_options, (std::vector<std::int64_t>{10}));
}

TEST(ReadRawTopupInfo, RefusesWrongTypes) {
  for (auto bad : {"null", "3", R"({"amount_options": [10.5]})", R"({"amount_options": ["10"]})",
                   R"({"discount": {"100": "0.9"}})", R"({"pay_methods": [1]})",
                   R"({"enable_online_topup": "yes"})", R"({"min_topup": 1.5})",
                   R"({"min_topup": 18446744073709551615})"}) {
    EXPECT_FALSE(read_raw_topup_info(J(bad))) << bad;
  }
  EXPECT_TRUE(read_raw_topup_info(J(R"({"pay_methods": null, "discount": null, "x": 1})")));
}

TEST(TopupInfoJson, KeysInOrder) {
  TopupInfoView v;
  v.online = true;
  v.amount_options = {10};
  v.methods = {{"alipay", "支付宝", std::nullopt}, {"wxpay", "微信", 20}};
  v.discounts = {{100, 0.95}};
  v.currency = {"$", 1, false};
  EXPECT_EQ(to_json(record_json(v)),
            R"({"online":true,"redemption":false,"minAmount":1,"maxAmount":4000,)"
            R"("amountOptions":[10],"methods":[{"id":"alipay","name":"支付宝","minAmount":null},)"
            R"({"id":"wxpay","name":"微信","minAmount":20}],"discounts":[[100,0.95]],)"
            R"("currency":{"symbol":"$","rate":1,"tokens":false}})");
}

class TopupInfoCommand : public BillingTest {};

TEST_F(TopupInfoCommand, ReadsTheSiteAndMapsFailures) {
  auto r = topup_info(*service);
  ASSERT_TRUE(r.ok()) << r.error();
  const json::value info = record_json(*r);
  EXPECT_EQ(info.at("online"), true);
  EXPECT_EQ(info.at("methods").as_array().size(), 2u);

  wallet.set_topup_info(J("null"));
  EXPECT_EQ(topup_info(*service).error(), (AppError{"server", "网站返回的数据格式和预期不一致。"}));

  site.server().script_once("GET", "/api/user/topup/info", test::FakeSite::unauthorized());
  EXPECT_EQ(topup_info(*service).error().code, "unauthorized");
  EXPECT_FALSE(logged_in());
  EXPECT_EQ(topup_info(*service).error().code, "need_login");
}

}  // namespace
}  // namespace qiro
