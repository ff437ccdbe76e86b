/*
 * Tests redeem codes and top-up records. It covers the pure helpers that check a code, read the
 * redeemed quota and turn top-up JSON into display rows. It also exercises `redeem_code` and
 * `topup_records` against the fixture's logged-in service and fake wallet. Redeeming is checked to
 * emit one state event carrying the new balance, and to drop the session when the site answers
 * unauthorized.
 */
#include "billing/redeem.h"
#include "billing/topup_records.h"

#include "billing_fixture.h"
#include "support/json.h"

namespace qiro {
namespace {

using test::BillingTest;
using test::FakeSite;

using test::J;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The code is trimmed first. Empty or blank input gets its own message, and length is counted in
// characters, not bytes: 200 "码" are 600 bytes but pass. Tabs, newlines and the C1 control U+009F
// are refused.
TEST(CheckRedeemCode, LengthInCharactersAndControls) {
  struct Case {
    std::string code;
    std::string want;  // the trimmed code, or the error message
    bool ok;
  } cases[] = {
      {"  ABC-123 ", "ABC-123", true},
      {"   ", "请输入兑换码。", false},
      {"", "请输入兑换码。", false},
      {std::string(200, 'a'), std::string(200, 'a'), true},
      {std::string(201, 'a'), "兑换码的格式不对。", false},
      {repeat("码", 200), repeat("码", 200), true},  // 600 bytes, 200 characters
      {repeat("码", 201), "兑换码的格式不对。", false},
      {"AB\tC", "兑换码的格式不对。", false},
      {"AB\nC", "兑换码的格式不对。", false},
      {"AB\xC2\x9F"
       "C",
       "兑换码的格式不对。", false},  // U+009F
  };
  for (const auto& c : cases) {
    auto r = check_redeem_code(c.code);
    EXPECT_EQ(r.ok(), c.ok) << c.code;
    // On success the trimmed code is compared; on failure, the message.
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.want) << c.code;
  }
}

// Integers are taken as they are, a value past the int64 range is clamped to INT64_MAX, fractions
// are cut toward zero (12.9 to 12, -12.9 to -12), and a string or null gives 0.
TEST(RedeemedQuota, ReadsTheData) {
  EXPECT_EQ(redeemed_quota(J("500000")), 500000);
  EXPECT_EQ(redeemed_quota(J("18446744073709551615")), INT64_MAX);
  EXPECT_EQ(redeemed_quota(J("12.9")), 12);
  EXPECT_EQ(redeemed_quota(J("-12.9")), -12);
  EXPECT_EQ(redeemed_quota(J("\"10\"")), 0);
  EXPECT_EQ(redeemed_quota(J("null")), 0);
}

class RedeemCode : public BillingTest {};

// 500,000 quota at the default 500,000 per unit is "$1.00" added. The balance event shows 3.0,
// because the starting 1,000,000 plus 500,000 is 1,500,000, divided by 500,000. A second use of
// the same code fails and emits no further event.
TEST_F(RedeemCode, AddsAndAnnouncesTheNewBalance) {
  wallet.add_code("GIFT-1", 500000);
  auto r = redeem_code(*service, "  GIFT-1 ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(*r)), R"({"added":"$1.00"})");
  auto states = state_events();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].at("account").at("balance").to_number<double>(), 3.0);  // 1,000,000 + 500,000

  EXPECT_EQ(redeem_code(*service, "GIFT-1").error(), (AppError{"server", "兑换码无效或已被使用"}));
  EXPECT_EQ(state_events().size(), 1u);
}

TEST_F(RedeemCode, LoginComesBeforeTheCodeCheck) {
  log_out();
  // Being logged out is reported even for an empty code, so login is checked before the code.
  EXPECT_EQ(redeem_code(*service, "").error().code, "need_login");
  log_in();
  site.server().script_once("POST", "/api/user/topup", FakeSite::unauthorized());
  // An unauthorized answer from the site is passed on, and the session is cleared.
  EXPECT_EQ(redeem_code(*service, "X").error().code, "unauthorized");
  EXPECT_FALSE(logged_in());
}

TEST(TopupRecordRows, LabelsAndMoney) {
  // Known methods get readable names, and missing or null methods show "—". Method text is cut to
  // 20 characters. Negative money shows "0.00" and 0.126 rounds to "0.13". Only the exact
  // lowercase "success" gets the paid label; "Success" and "" get the label used for unrecognized
  // statuses. Unknown members such as "extra" are dropped.
  auto rows = topup_record_rows(J(R"({"items": [
      {"amount": 10, "money": 72.5, "payment_method": "alipay", "create_time": 1700000000,
       "status": "success", "complete_time": 1700000100, "extra": [1]},
      {"amount": 5, "money": -3, "payment_method": "wxpay", "status": "Success"},
      {"money": 0.126, "payment_method": "一二三四五六七八九十一二三四五六七八九十多余的", "status": ""},
      {"payment_method": "abcdefghijklmnopqrstuvwxy", "status": "pending"},
      {"amount": null, "money": null, "payment_method": null, "status": "expired"},
      {"status": "failed"}
  ]})"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(to_json(record_json(*rows)),
            R"([{"amount":10,"money":"72.50","method":"支付宝","createdAt":1700000000,)"
            R"("status":"success","statusLabel":"已到账"},)"
            R"({"amount":5,"money":"0.00","method":"微信支付","createdAt":0,"status":"Success",)"
            R"("statusLabel":"处理中"},)"
            R"({"amount":0,"money":"0.13","method":"一二三四五六七八九十一二三四五六七八九十",)"
            R"("createdAt":0,"status":"","statusLabel":"处理中"},)"
            R"({"amount":0,"money":"0.00","method":"abcdefghijklmnopqrst","createdAt":0,)"
            R"("status":"pending","statusLabel":"未支付"},)"
            R"({"amount":0,"money":"0.00","method":"—","createdAt":0,"status":"expired",)"
            R"("statusLabel":"已过期"},)"
            R"({"amount":0,"money":"0.00","method":"—","createdAt":0,"status":"failed",)"
            R"("statusLabel":"失败"}])");
}

TEST(TopupRecordRows, EmptyAndUnreadable) {
  // No records, null items, missing items and a top-level array all give an empty list rather than
  // an error.
  for (auto empty : {"null", R"({"items": null})", R"({"total": 3})", "[1]"}) {
    auto r = topup_record_rows(J(empty));
    ASSERT_TRUE(r.ok()) << empty;
    EXPECT_TRUE(r->empty()) << empty;
  }
  // A string amount or money, an object instead of a list, and an item that is not an object are
  // format errors.
  for (auto bad : {R"({"items": [{"amount": "10"}]})", R"({"items": {}})", R"({"items": [3]})",
                   R"({"items": [{"money": "1"}]})"}) {
    EXPECT_EQ(topup_record_rows(J(bad)).error(),
              (AppError{"server", "网站返回的数据格式和预期不一致。"}))
        << bad;
  }
  EXPECT_EQ(topup_money_text(0.126), "0.13");
  // NaN money shows as "0.00".
  EXPECT_EQ(topup_money_text(std::nan("")), "0.00");
}

class TopupRecords : public BillingTest {};

TEST_F(TopupRecords, AsksForTheFirstTwenty) {
  wallet.set_records(J(R"([{"amount": 10, "money": 73, "status": "success"}])"));
  auto r = topup_records(*service);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 1u);
  auto reqs = site.server().requests();
  // Only the first page of 20 records is requested.
  EXPECT_EQ(reqs.back().target, "/api/user/topup/self?p=1&page_size=20");
}

}  // namespace
}  // namespace qiro
