/*
 * Drives the billing commands by name through a Dispatcher with JSON arguments, as the app would
 * call them, and checks the reply bodies. The BillingTest fixture supplies a logged-in service
 * backed by the fake site, wallet and shop. The dispatcher runs work on a one-thread Runtime's
 * blocking executor, which is shut down after each test.
 */
#include "commands/command_table.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"

#include "billing_fixture.h"
#include "service/runtime.h"

namespace qiro {
namespace {

class BillingCommands : public test::BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    test::load_commands(dispatcher);
  }
  void TearDown() override { runtime.shutdown(); }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }
  // Builds the {code, message} body that a failed reply carries, so whole error bodies can be
  // compared.
  static json::value error(std::string_view code, std::string_view message) {
    return json::object{{"code", code}, {"message", message}};
  }

  Runtime runtime{1};
  // The dispatcher is built before SetUp creates the service, so it reads `service` through the
  // lambda at each call rather than capturing it once.
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

// Covers topup_info, topup_records, shop, topup_quote, topup_pay, redeem_code, usage, usage_logs
// and open_shop.
TEST_F(BillingCommands, AllNineAreAnswered) {
  for (auto name : {"topup_info", "topup_records", "shop"}) {
    EXPECT_TRUE(call(name).ok) << name;
  }
  EXPECT_EQ(call("topup_quote", json::object{{"amount", 10}}).body, json::value("73.00"));
  EXPECT_TRUE(call("topup_pay", json::object{{"amount", 10}, {"method", "alipay"}}).ok);
  EXPECT_EQ(call("redeem_code", json::object{{"code", "x"}}).body,
            error("server", "兑换码无效或已被使用"));
  EXPECT_TRUE(call("usage", json::object{{"todayStart", 0}}).ok);
  EXPECT_TRUE(call("usage_logs", json::object{{"query", json::object{}}}).ok);
  // With the sandbox on, open_shop returns false whether the slug is null or missing.
  EXPECT_EQ(call("open_shop", json::object{{"slug", nullptr}}).body, json::value(false));
  EXPECT_EQ(call("open_shop").body, json::value(false));
}

TEST_F(BillingCommands, AnUnsafePaymentAddressIsRefusedAsIncompleteInformation) {
  // A plain-http URL, a javascript: URL and a URL carrying user credentials are each refused with
  // the same server error.
  for (const char* url : {"http://pay.example.com/go", "javascript:alert(1)//x",
                          "https://user:pw@pay.example.com/"}) {
    wallet.set_pay_body(
        json::object{{"message", "success"}, {"url", url}, {"data", json::object{{"a", "b"}}}});
    EXPECT_EQ(call("topup_pay", json::object{{"amount", 10}, {"method", "alipay"}}).body,
              error("server", "网站返回的支付信息不完整，没有打开支付页。请再试一次。"))
        << url;
  }
  // No payment page is written under the app home for any refused address.
  EXPECT_FALSE(std::filesystem::exists(app_home() / "pay"));
}

TEST_F(BillingCommands, ArgumentsOutsideTheirRange) {
  // The largest unsigned 64-bit number gets the per-payment cap message. A negative amount, a
  // fractional amount and a missing amount are all rejected.
  EXPECT_EQ(call("topup_quote", json::object{{"amount", 18446744073709551615ULL}}).body,
            error("invalid_input", "单笔最多充 4000。要充更多请分几次，或者联系客服。"));
  EXPECT_EQ(call("topup_quote", json::object{{"amount", -1}}).body.at("code"), "invalid_input");
  EXPECT_FALSE(call("topup_quote", json::object{{"amount", 1.5}}).ok);
  EXPECT_FALSE(call("topup_quote").ok);
  // A negative day start, a negative page, and a query that is not an object are rejected too.
  EXPECT_EQ(call("usage", json::object{{"todayStart", -5}}).body.at("code"), "invalid_input");
  EXPECT_EQ(call("usage_logs", json::object{{"query", json::object{{"page", -1}}}}).body.at("code"),
            "invalid_input");
  EXPECT_FALSE(call("usage_logs", json::object{{"query", 3}}).ok);
  EXPECT_FALSE(call("redeem_code").ok);
}

}  // namespace
}  // namespace qiro
