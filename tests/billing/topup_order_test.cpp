#include "billing/topup_order.h"

#include "billing_fixture.h"
#include "support/files.h"
#include "support/json.h"

#include <sys/stat.h>

#include <fstream>

namespace qiro {
namespace {

using test::BillingTest;
using test::FakeSite;
using test::Reply;

using test::J;

TEST(CheckTopupAmount, RangeMessages) {
  TopupInfoView info;  // 1..4000
  struct Case {
    std::uint64_t amount;
    const char* message;  // empty: accepted
  } cases[] = {
      {0, "最少要充 1。"},
      {1, ""},
      {4000, ""},
      {4001, "单笔最多充 4000。要充更多请分几次，或者联系客服。"},
      {9223372036854775808ULL, "单笔最多充 4000。要充更多请分几次，或者联系客服。"},
      {18446744073709551615ULL, "单笔最多充 4000。要充更多请分几次，或者联系客服。"},
  };
  for (const auto& c : cases) {
    auto r = check_topup_amount(info, c.amount);
    if (*c.message == 0) {
      EXPECT_TRUE(r.ok()) << c.amount;
    } else {
      EXPECT_EQ(r.error(), (AppError{"invalid_input", c.message})) << c.amount;
    }
  }
  info.min_amount = 5000;  // above the maximum: every amount is refused, the minimum first
  EXPECT_EQ(check_topup_amount(info, 4500).error().message, "最少要充 5000。");
  EXPECT_EQ(check_topup_amount(info, 6000).error().message,
            "单笔最多充 4000。要充更多请分几次，或者联系客服。");
}

TEST(QuotePriceText, AcceptsOnlyPositiveDecimals) {
  struct Case {
    const char* body;
    const char* price;  // empty: refused
  } cases[] = {
      {R"({"message": "success", "data": 12.5})", "12.5"},
      {R"({"message": "success", "data": "  12.50 "})", "12.50"},
      {R"({"message": "success", "data": 7})", "7"},
      {R"({"message": "success", "data": "1e2"})", "1e2"},
      {R"({"message": "success", "data": "0"})", ""},
      {R"({"message": "success", "data": "-1"})", ""},
      {R"({"message": "success", "data": "12345678901234567"})", ""},
      {R"({"message": "success", "data": "1234567890123456"})", "1234567890123456"},
      {R"({"message": "success", "data": "inf"})", ""},
      {R"({"message": "success", "data": "nan"})", ""},
      {R"({"message": "success", "data": "12元"})", ""},
      {R"({"message": "success", "data": null})", ""},
      {R"({"message": "success"})", ""},
  };
  for (const auto& c : cases) {
    auto r = quote_price_text(J(c.body));
    if (*c.price) {
      ASSERT_TRUE(r.ok()) << c.body;
      EXPECT_EQ(*r, c.price);
    } else {
      EXPECT_EQ(r.error(), (AppError{"server", "网站没有算出应付金额，请稍后再试。"})) << c.body;
    }
  }
}

TEST(CheckExpectSuccess, SiteTextIsCutAndCleaned) {
  EXPECT_TRUE(check_expect_success(J(R"({"message": "success", "data": 1})")).ok());
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"message": "ok", "data": "余额不足"})", "余额不足"},
      {R"({"message": "ok"})", "这次没有成功，请稍后再试。"},
      {R"({"message": "Success", "data": "   "})", "这次没有成功，请稍后再试。"},
      {R"({"message": "ok", "data": "a\u0000b\u001bc\td\u0085e"})", "abcde"},
      {R"({"message": "ok", "data": ")" + std::string(300, 'x') + "\"}", std::string(200, 'x')},
      {R"({"message": "ok", "data": ")" +
           [] {
             std::string s;
             for (int i = 0; i < 250; ++i) s += "错";
             return s;
           }() +
           "\"}",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "错";
         return s;
       }()},
      {R"("success")", "这次没有成功，请稍后再试。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_expect_success(J(c.body)).error(), (AppError{"server", c.message})) << c.body;
  }
}

TEST(PayAddress, PrefixesAsWrittenWithAHost) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://pay.example.com/submit?a=1&b=2", true},
      {"https://pay.example.com", true},
      {"https://pay.example.com/submit?subject=充值|{x}", true},
      {"http://127.0.0.1:8080/pay", true},
      {"http://localhost:9/pay", true},
      {"http://localhost:/pay", true},
      // The loopback forms need the port's colon; the prefixes are not folded to lower case.
      {"http://127.0.0.1/pay", false},
      {"http://localhost/pay", false},
      {"http://127.0.0.1", false},
      {"http://LOCALHOST:9/pay", false},
      {"HTTP://127.0.0.1:8080/pay", false},
      {"HTTPS://pay.example.com/", false},
      {"Https://pay.example.com/", false},
      {"https://", false},  // no host
      {"https:///pay", false},
      {"https://:443/pay", false},
      {"http://example.com/pay", false},
      {"http://127.0.0.1.evil.com/pay", false},
      {"http://localhost.evil.com:80/", false},
      {"https://user:pw@pay.example.com/", false},
      {"https://user@pay.example.com/", false},
      {"http://user@127.0.0.1:1/", false},
      {"http://127.0.0.1:1@evil.com/", false},
      {"http://localhost:1\\@evil.com/", false},
      {"https://pay.example.com/a@b?c=d@e", true},  // "@" past the host
      {"javascript:alert(1)//x", false},
      {"ftp://pay.example.com/", false},
      {"https://pay.example.com/a b", false},
      {"https://pay.example.com/a\tb", false},
      {"https://pay.example.com/\"x", false},
      {"https://pay.example.com/<x>", false},
      {"https://pay.example.com/\xC2\x85", false},      // U+0085
      {"https://a.b/" + std::string(1988, 'x'), true},  // 2000 bytes
      {"https://a.b/" + std::string(1989, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_pay_address(c.url), c.ok) << c.url;
}

json::value order_body(const json::value& data, std::string url = "https://pay.example.com/go") {
  return json::object{{"message", "success"}, {"url", url}, {"data", data}};
}

TEST(ReadPayForm, FieldRules) {
  auto fields = [](int n) {
    json::object o;
    for (int i = 0; i < n; ++i) o["f" + std::to_string(i)] = "v";
    return json::value(o);
  };
  struct Case {
    const char* what;
    json::value body;
    bool ok;
  } cases[] = {
      {"0 fields", order_body(fields(0)), false},
      {"1 field", order_body(fields(1)), true},
      {"60 fields", order_body(fields(60)), true},
      {"61 fields", order_body(fields(61)), false},
      {"80-byte name", order_body(json::object{{std::string(80, 'n'), "v"}}), true},
      {"81-byte name", order_body(json::object{{std::string(81, 'n'), "v"}}), false},
      {"4000-byte value", order_body(json::object{{"v", std::string(4000, 'x')}}), true},
      {"4001-byte value", order_body(json::object{{"v", std::string(4001, 'x')}}), false},
      {"null value", order_body(json::object{{"v", nullptr}}), false},
      {"array value", order_body(json::object{{"v", json::array{}}}), false},
      {"object value", order_body(json::object{{"v", json::object{}}}), false},
      {"data not an object", order_body(json::array{}), false},
      {"bad url", order_body(fields(1), "http://pay.example.com/"), false},
      {"url trimmed", order_body(fields(1), "  https://pay.example.com/  "), true},
  };
  for (const auto& c : cases) {
    auto r = read_pay_form(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, "server") << c.what;
    }
  }
  auto r =
      read_pay_form(order_body(json::object{{"n", 3}, {"t", true}, {"f", false}, {"s", " x "}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "https://pay.example.com/go");
  EXPECT_EQ(r->fields, (std::vector<std::pair<std::string, std::string>>{
                           {"n", "3"}, {"t", "true"}, {"f", "false"}, {"s", " x "}}));
  // A refused address is one more way the payment information is unusable.
  EXPECT_EQ(read_pay_form(order_body(json::object{{"a", "b"}}, "http://x.com/")).error(),
            app_error("server", "网站返回的支付信息不完整，没有打开支付页。请再试一次。"));
  EXPECT_EQ(read_pay_form(order_body(fields(0))).error().message,
            "网站返回的支付信息不完整，没有打开支付页。请再试一次。");
}

TEST(RenderPayPage, SortedAndEscapedOnce) {
  EXPECT_EQ(html_escape(R"(& < > " ' &amp; x)"), "&amp; &lt; &gt; &quot; &#39; &amp;amp; x");
  PayForm form{"https://pay.example.com/go?a=1&b=2",
               {{"b", "2"}, {"a", R"(x"><script>alert('&')</script>)"}, {"c", "3"}, {"a", "0"}}};
  sort_pay_fields(form.fields);
  std::string page = render_pay_page(form);
  EXPECT_NE(page.find("<form id=\"pay\" method=\"post\" "
                      "action=\"https://pay.example.com/go?a=1&amp;b=2\">\n"
                      "<input type=\"hidden\" name=\"a\" value=\"0\">\n"
                      "<input type=\"hidden\" name=\"a\" value=\"x&quot;&gt;&lt;script&gt;alert("
                      "&#39;&amp;&#39;)&lt;/script&gt;\">\n"
                      "<input type=\"hidden\" name=\"b\" value=\"2\">\n"
                      "<input type=\"hidden\" name=\"c\" value=\"3\">\n"
                      "<button type=\"submit\">去支付</button>\n"),
            std::string::npos)
      << page;
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n"));
  EXPECT_TRUE(
      page.ends_with("<script>document.getElementById(\"pay\").submit();</script>\n"
                     "</body>\n</html>\n"));
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
}

class TopupPay : public BillingTest {
 protected:
  std::vector<std::filesystem::path> pay_files() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(app_home() / "pay", ec)) {
      out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(TopupPay, WritesAPrivatePageAndKeepsOnlyTheLatest) {
  std::filesystem::create_directories(app_home() / "pay" / "keep");
  std::ofstream(app_home() / "pay" / "pay-1.html") << "old";
  auto r = topup_pay(*service, 20, "alipay");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(*r)),
            R"({"money":"146.00","opened":false})");  // sandbox: nothing opened
  EXPECT_TRUE(opener->opened().empty());
  auto page = app_home() / "pay" / ("pay-" + std::to_string(clock->now_millis()) + ".html");
  ASSERT_TRUE(std::filesystem::exists(page));
  EXPECT_FALSE(std::filesystem::exists(app_home() / "pay" / "pay-1.html"));
  EXPECT_TRUE(std::filesystem::is_directory(app_home() / "pay" / "keep"));
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string html = test::slurp(page);
  EXPECT_NE(html.find("action=\"" + site.origin() + "/pay/submit\""), std::string::npos);
  EXPECT_NE(html.find("name=\"name\" value=\"充值 &lt;20&gt;\""), std::string::npos);
  // The order went out with the amount and the method, members in this order.
  bool sent = false;
  for (const auto& req : site.server().requests()) {
    if (req.path == "/api/user/pay")
      sent = req.body == R"({"amount":20,"payment_method":"alipay"})";
  }
  EXPECT_TRUE(sent);
}

TEST_F(TopupPay, RefusalsAreLoggedAndOpenNothing) {
  struct Case {
    std::uint64_t amount;
    const char* method;
    AppError error;
  } cases[] = {
      {0, "alipay", {"invalid_input", "最少要充 1。"}},
      {10, "paypal", {"invalid_input", "请选择一种支付方式。"}},
      {10, "Alipay", {"invalid_input", "请选择一种支付方式。"}},
      {10, "wxpay", {"invalid_input", "微信支付最少要充 20。"}},
  };
  for (const auto& c : cases) EXPECT_EQ(topup_pay(*service, c.amount, c.method).error(), c.error);

  wallet.set_pay_body(J(R"({"message": "ok", "data": "余额\u0007不足\n"})"));
  EXPECT_EQ(topup_pay(*service, 20, "alipay").error(), (AppError{"server", "余额不足"}));
  wallet.set_pay_body(J(R"({"message": "ok", "data": "\u202E余额\u2066不足\u200F"})"));
  EXPECT_EQ(topup_pay(*service, 20, "alipay").error(), (AppError{"server", "余额不足"}));
  wallet.set_pay_body(order_body(json::object{{"a", "b"}}, "https://user:pw@pay.example.com/"));
  EXPECT_EQ(topup_pay(*service, 20, "alipay").error().message,
            "网站返回的支付信息不完整，没有打开支付页。请再试一次。");
  EXPECT_TRUE(pay_files().empty());
  auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("充值下单 失败 [server] 网站返回的支付信息不完整"),
            std::string::npos);
  bool logged_clean = false;
  for (const auto& l : lines)
    logged_clean |= l.find("充值下单 失败 [server] 余额不足") != std::string::npos;
  EXPECT_TRUE(logged_clean);
}

TEST_F(TopupPay, FieldNamesFromTheSiteAreEscapedInThePage) {
  wallet.set_pay_body(
      order_body(json::object{{R"(a"><script>x()</script>)", "1"}, {"b'&c", "2"}, {"plain", "3"}}));
  auto r = topup_pay(*service, 20, "alipay");
  ASSERT_TRUE(r.ok()) << r.error();
  auto files = pay_files();
  ASSERT_EQ(files.size(), 1u);
  std::string html = test::slurp(files[0]);
  EXPECT_NE(html.find("<input type=\"hidden\" name=\"a&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\" "
                      "value=\"1\">\n"
                      "<input type=\"hidden\" name=\"b&#39;&amp;c\" value=\"2\">\n"
                      "<input type=\"hidden\" name=\"plain\" value=\"3\">\n"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<script>x()"), std::string::npos);
}

TEST_F(TopupPay, UnauthorizedOrderClearsTheSession) {
  site.server().script_once("POST", "/api/user/pay", FakeSite::unauthorized());
  EXPECT_EQ(topup_pay(*service, 20, "alipay").error().code, "unauthorized");
  EXPECT_FALSE(logged_in());
  EXPECT_EQ(topup_pay(*service, 20, "alipay").error().code, "need_login");
}

class TopupPayOpened : public TopupPay {
 protected:
  void SetUp() override { start_service(false); }
};

TEST_F(TopupPayOpened, OpensThePageOutsideTheSandbox) {
  auto r = topup_pay(*service, 20, "alipay");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(record_json(*r).at("opened"), true);
  ASSERT_EQ(opener->opened().size(), 1u);
  EXPECT_EQ(opener->opened()[0], (pay_files().at(0)).string());

  opener->set_fail(true);
  EXPECT_EQ(topup_pay(*service, 20, "alipay").error(),
            (AppError{"io", "订单已经创建，但没能打开浏览器。请到网站的充值记录里继续支付。"}));
}

TEST_F(TopupPay, QuoteChecksTheAmountFirst) {
  EXPECT_EQ(to_json(record_json(topup_quote(*service, 10).value())), R"("73.00")");
  EXPECT_EQ(topup_quote(*service, 18446744073709551615ULL).error().message,
            "单笔最多充 4000。要充更多请分几次，或者联系客服。");
  EXPECT_EQ(site.server().count("POST", "/api/user/amount"), 1u);
  wallet.set_quote_body(J(R"({"message": "success", "data": "0"})"));
  EXPECT_EQ(topup_quote(*service, 10).error().message, "网站没有算出应付金额，请稍后再试。");
}

}  // namespace
}  // namespace qiro
