/*
 * Tests the market command, which joins the site status (currency) and the price list (vendors,
 * models, groups) into one record. CatalogFixture supplies the fake site (site_), the scripted
 * price list (catalog_), a logged-in service (service_) and session(), which reads the current
 * session. Scripted failures apply once each, so the failure test relies on the order of its
 * calls: the unauthorized reply clears the session, and the final call then finds none.
 */
#include "commands/market.h"

#include "site/catalog_fixture.h"
#include "support/json.h"

namespace qiro {
namespace {

using test::CatalogFixture;
using test::FakeSite;
using test::Reply;

using test::J;

class MarketCommand : public CatalogFixture {};

TEST_F(MarketCommand, AnswersTheMarketInTheSiteCurrency) {
  // CNY with a rate of 7.5 gives the "¥" symbol and the rate as given. The prices below stay
  // unconverted, so the rate travels alongside them.
  site_.set_status_data(J(R"({"quota_display_type": "CNY", "usd_exchange_rate": 7.5})"));
  // Worked figures: gpt-5's model_ratio 0.625 becomes an input price of 1.25, twice the ratio, and
  // its completion_ratio of 8 makes the output 1.25 × 8 = 10. Group "hidden" has no entry in
  // usable_group, so it is dropped both from the group list and from the model's groups. Vendor 9
  // is unknown, so flux-pro lands in the "其他" bucket. Its quota_type 1 makes it a "request" model
  // whose per-call price is its model_price of 0.05.
  catalog_.set_pricing(J(R"({
    "vendors": [{"id": 1, "name": "OpenAI"}],
    "data": [{"model_name": "gpt-5", "vendor_id": 1, "model_ratio": 0.625,
              "completion_ratio": 8, "enable_groups": ["default", "hidden"]},
             {"model_name": "flux-pro", "vendor_id": 9, "quota_type": 1, "model_price": 0.05}],
    "group_ratio": {"default": 1, "hidden": 0.5},
    "usable_group": {"default": "默认分组"}})"));
  auto r = market(*service_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(*r)),
            R"({"currency":{"symbol":"¥","rate":7.5,"tokens":false},)"
            R"("groups":[{"name":"default","desc":"默认分组","ratio":1}],)"
            R"("vendors":[{"name":"OpenAI","models":[{"id":"gpt-5","description":"",)"
            R"("kind":"tokens","input":1.25,"output":10,"cache":null,"cacheWrite":null,)"
            R"("perCall":null,"tiers":[],"groups":["default"],"codex":true}]},)"
            R"({"name":"其他","models":[{"id":"flux-pro","description":"","kind":"request",)"
            R"("input":null,"output":null,"cache":null,"cacheWrite":null,"perCall":0.05,)"
            R"("tiers":[],"groups":[],"codex":false}]}],"modelCount":2})");
}

TEST_F(MarketCommand, StatusFailureFallsBackToDollars) {
  // A failing status read does not fail the command; only the currency falls back to "$" with rate
  // 1.
  site_.server().script_once("GET", "/api/status", Reply::json(500, "oops"));
  auto r = market(*service_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(r->currency)), R"({"symbol":"$","rate":1,"tokens":false})");
}

TEST_F(MarketCommand, Failures) {
  // A rate-limit reply maps to "rate_limited" and keeps the session.
  site_.server().script_once("GET", "/api/pricing", Reply::json(429, ""));
  EXPECT_EQ(market(*service_).error().code, "rate_limited");
  EXPECT_TRUE(session());

  // A model record naming model_name twice is a format error, and it also keeps the session.
  catalog_.set_pricing_body(R"({"data": [{"model_name": "a", "model_name": "b"}]})");
  EXPECT_EQ(market(*service_).error(), (AppError{"server", "网站返回的数据格式和预期不一致。"}));
  EXPECT_TRUE(session());

  // Only an unauthorized reply clears the session.
  site_.server().script_once("GET", "/api/pricing", FakeSite::unauthorized());
  EXPECT_EQ(market(*service_).error().code, "unauthorized");
  EXPECT_FALSE(session());

  // With the session gone, the command fails with "need_login".
  EXPECT_EQ(market(*service_).error().code, "need_login");
}

}  // namespace
}  // namespace qiro
