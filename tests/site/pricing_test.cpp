/*
 * Tests the price-list pipeline. check_pricing_reply sorts an HTTP status and body into a readable
 * price document or an AppError. parse_raw_pricing reads the document, and price_map_from reduces
 * it to one price per model id. price_lookup answers single ids from that map. fetch_pricing and
 * priced_model_map run the same steps against the fake site with a session's cookie, and
 * priced_model_map turns any failure into an empty map.
 */
#include "site/pricing.h"

#include "site/catalog_fixture.h"
#include "support/json.h"

namespace qiro {
namespace {

using test::CatalogFixture;
using test::FakeSite;
using test::Reply;

using test::J;

// The error every malformed price document must produce.
const AppError kFormat{"server", "网站返回的数据格式和预期不一致。"};

TEST(PricingReply, Table) {
  struct Case {
    int status;
    std::string body;
    // Rows show that a body which reads as a price document is accepted whatever the status, even
    // 404. A repeated "data" member, a repeated member inside a data or vendor record, a
    // fractional vendor_id, or a top-level array or null gives kFormat. With success false, the
    // site's message is passed on, and one particular message maps to "unauthorized". Without a
    // message, a generic text is used. A non-JSON body names the status on 200 and gives a
    // temporary-error text on 502.
    std::optional<AppError> error;  // nothing: the reply reads
  };
  const std::vector<Case> cases = {
      {200, R"({"data": [], "success": true})", std::nullopt},
      {200, R"({"data": null})", std::nullopt},
      {200, R"({"success": true, "extra": [1, {"x": 2}]})", std::nullopt},
      {404, R"({"data": []})", std::nullopt},  // any status with a price document
      {200, R"({"data": [{"vendor_id": 3.5}]})", kFormat},
      {200, R"({"data": [], "data": []})", kFormat},
      {200, R"({"data": [{"model_name": "a", "model_name": "a"}]})", kFormat},
      {200, R"({"vendors": [{"id": 1, "id": 1}]})", kFormat},
      // Repeats outside the price list's own records are read like any JSON: the last counts.
      {200, R"({"data": [{"model_name": "a", "extra": {"x": 1, "x": 2}}], "note": 1, "note": 2})",
       std::nullopt},
      {200, R"({"group_ratio": {"vip": 1, "vip": 2}, "usable_group": {"a": "x", "a": "y"}})",
       std::nullopt},
      {200, "[]", kFormat},
      {200, "null", kFormat},
      {200, R"({"success": false, "message": "价格暂不可用"})", AppError{"server", "价格暂不可用"}},
      {200, R"({"success": false, "message": "未登录"})", AppError{"unauthorized", "未登录"}},
      {200, R"({"success": false, "message": "x", "message": "y"})",
       AppError{"server", "y"}},  // a failure stays a failure, even with a repeated member
      {200, R"({"success": false})", AppError{"server", "操作没有成功。"}},
      {429, "{}", AppError{"rate_limited", "操作太频繁了，请过几分钟再试。"}},
      {401, "{}", AppError{"unauthorized", "登录已失效，请重新登录。"}},
      {200, "<html>", AppError{"server", "网站返回了无法识别的内容（HTTP 200）。"}},
      {502, "<html>", AppError{"server", "网站暂时出了点问题，请稍后重试。"}},
  };
  for (const auto& c : cases) {
    // The body is traced so a failing row can be told apart.
    SCOPED_TRACE(c.body);
    auto r = check_pricing_reply(c.status, c.body);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST(PriceMap, FiguresFromTheMarket) {
  // Worked figures: " tokens " is trimmed, and its model_ratio 1.5 gives 3.0. The per-call model
  // keeps 0.02. The tiered expression "p * 7 + c * 9" gives 7.0, the factor on p, while "c * 9"
  // has no p term and so no entry. quota_type 5 and a model_price of -1 are also left out.
  auto pricing = parse_raw_pricing(R"({
    "vendors": [{"id": 1, "name": "A"}, {"id": 2, "name": "B"}],
    "data": [
      {"model_name": " tokens ", "vendor_id": 1, "quota_type": 0, "model_ratio": 1.5},
      {"model_name": "per-call", "vendor_id": 1, "quota_type": 1, "model_price": 0.02},
      {"model_name": "tiered", "vendor_id": 1, "billing_mode": "tiered_expr",
       "billing_expr": "p * 7 + c * 9"},
      {"model_name": "dynamic", "vendor_id": 1, "billing_mode": "tiered_expr",
       "billing_expr": "c * 9"},
      {"model_name": "unknown", "vendor_id": 1, "quota_type": 5},
      {"model_name": "free-call", "vendor_id": 1, "quota_type": 1, "model_price": -1}
    ]})");
  ASSERT_TRUE(pricing.ok());
  PriceMap map = price_map_from(*pricing, SiteStatus{});
  EXPECT_EQ(map, (PriceMap{{"tokens", 3.0}, {"per-call", 0.02}, {"tiered", 7.0}}));

  PriceLookup lookup = price_lookup(map);
  EXPECT_EQ(lookup("tokens"), 3.0);
  // Lookup is exact and case-sensitive.
  EXPECT_EQ(lookup("Tokens"), std::nullopt);  // exact match
  EXPECT_EQ(lookup("dynamic"), std::nullopt);
}

TEST(PriceMap, LaterModelWithTheSameIdWins) {
  // Ratio 1 gives 2.0 and ratio 2 gives 4.0, so the map keeping 2.0 shows which record came last.
  auto pricing = parse_raw_pricing(R"({"data": [
      {"model_name": "m-1", "model_ratio": 1}, {"model_name": "m-1", "model_ratio": 2}]})");
  ASSERT_TRUE(pricing.ok());
  // Both land in "其他"; equal keys up to the price put the dearer first, so the cheaper is later.
  EXPECT_EQ(price_map_from(*pricing, SiteStatus{}), (PriceMap{{"m-1", 2.0}}));
}

class Pricing : public CatalogFixture {};

TEST_F(Pricing, FetchSendsTheSessionAndReads) {
  catalog_.set_pricing(J(R"({"data": [{"model_name": "gpt-5", "model_ratio": 0.625}],
                             "group_ratio": {"default": 1}, "usable_group": {"default": ""}})"));
  // The test passes a copy of the current session explicitly. The one recorded request must carry
  // that session's cookie.
  auto r = fetch_pricing(service_->site_context(), *session());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->data.size(), 1u);
  auto requests = site_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].cookie("session"), session()->cookie);
  // 0.625 becomes 1.25, the same doubling the market figures use.
  EXPECT_EQ(priced_model_map(service_->site_context(), *session()), (PriceMap{{"gpt-5", 1.25}}));
}

TEST_F(Pricing, FailuresGiveAnEmptyMapAndKeepTheSession) {
  catalog_.set_pricing(J(R"({"data": [{"model_name": "gpt-5", "model_ratio": 1}]})"));
  // The session is copied first so the same one is used for every call below.
  Session s = *session();
  site_.server().script_once("GET", "/api/pricing", FakeSite::unauthorized());
  // Unlike the market command, a failed price read here returns an empty map and does not clear
  // the session, as the check after it confirms.
  EXPECT_TRUE(priced_model_map(service_->site_context(), s).empty());
  EXPECT_TRUE(session());
  // A fractional vendor_id fails fetch_pricing with kFormat, and priced_model_map hides that as an
  // empty map.
  catalog_.set_pricing_body(R"({"data": [{"vendor_id": 3.5}]})");
  EXPECT_EQ(fetch_pricing(service_->site_context(), s).error(), kFormat);
  EXPECT_TRUE(priced_model_map(service_->site_context(), s).empty());
  catalog_.set_pricing_body(R"({"success": false, "message": "维护中"})");
  EXPECT_EQ(fetch_pricing(service_->site_context(), s).error(), (AppError{"server", "维护中"}));
  EXPECT_TRUE(priced_model_map(service_->site_context(), s).empty());
  EXPECT_TRUE(session());
}

}  // namespace
}  // namespace qiro
