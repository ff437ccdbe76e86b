/*
 * Tests reading site groups and per-group model lists, and the list commands against a fake
 * catalogue. It covers how unauthorized and malformed answers affect the session, and the same
 * commands run through the dispatcher. Listing models also fetches prices, whose failure is
 * tolerated and only changes the order of priced twins.
 */
#include "site/groups_models.h"
#include "commands/groups_models.h"

#include "commands/command_table.h"
#include "site/catalog_fixture.h"
#include "support/json.h"
#include "support/one_click_commands.h"
#include "support/service_state.h"

#include <boost/asio/io_context.hpp>

#include <future>

namespace qiro {
namespace {

using test::CatalogFixture;
using test::FakeSite;
using test::Reply;

using test::J;

// The expected errors for a malformed group map and for other malformed data.
const AppError kGroupsShape{"server", "网站返回的分组格式和预期不一致。"};
const AppError kDataShape{"server", "网站返回的数据格式和预期不一致。"};

// Only a JSON object is a group map: an empty object gives no groups, while arrays, null and plain
// strings fail.
TEST(GroupsReader, Shapes) {
  EXPECT_TRUE(read_groups(J("{}"))->empty());
  EXPECT_EQ(read_groups(J("[]")).error(), kGroupsShape);
  EXPECT_EQ(read_groups(J("null")).error(), kGroupsShape);
  EXPECT_EQ(read_groups(J(R"("default")")).error(), kGroupsShape);
  // Member order, not sorted; desc only from an object's string "desc".
  auto groups = read_groups(
      J(R"({"z": {"desc": "Z 组"}, "a": "text", "m": {}, "b": {"desc": 5}, "c": {"desc": null}})"));
  ASSERT_TRUE(groups.ok());
  EXPECT_EQ(*groups,
            (std::vector<GroupChoice>{{"z", "Z 组"}, {"a", ""}, {"m", ""}, {"b", ""}, {"c", ""}}));
}

// null reads as an empty list; an array must hold only strings and keeps their order and
// duplicates; anything else is a data-shape error.
TEST(GroupModelsReader, Shapes) {
  EXPECT_TRUE(read_group_models(J("null"))->empty());
  EXPECT_EQ(*read_group_models(J(R"(["b", "a", "b"])")), (std::vector<std::string>{"b", "a", "b"}));
  for (const char* bad : {R"(["a", 1])", R"({})", R"("a")", R"([null])", "3"}) {
    EXPECT_EQ(read_group_models(J(bad)).error(), kDataShape) << bad;
  }
}

class GroupsModels : public CatalogFixture {};

// Groups come out in the site's member order, and the ratio fields are not passed on.
TEST_F(GroupsModels, ListGroupsInSiteOrder) {
  catalog_.set_groups(J(R"({"vip": {"desc": "高级", "ratio": 2}, "default": {"ratio": 1}})"));
  auto r = list_groups(*service_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(*r)),
            R"([{"name":"vip","desc":"高级"},{"name":"default","desc":""}])");
}

// Without a session both calls fail with need_login before any request reaches the site.
TEST_F(GroupsModels, NeedsLogin) {
  test::with_state(*service_, [](ServiceState& st) { st.session.reset(); });
  EXPECT_EQ(list_groups(*service_).error().code, "need_login");
  EXPECT_EQ(list_models(*service_, "default").error().code, "need_login");
  EXPECT_EQ(site_.server().requests().size(), 0u);
}

// An unauthorized groups answer ends the stored session, while a wrongly shaped one, below, leaves
// it in place.
TEST_F(GroupsModels, UnauthorizedGroupsClearTheSession) {
  site_.invalidate_sessions();
  EXPECT_EQ(list_groups(*service_).error().code, "unauthorized");
  EXPECT_FALSE(session());
}

TEST_F(GroupsModels, BadGroupsShapeKeepsTheSession) {
  catalog_.set_groups(J("[]"));
  EXPECT_EQ(list_groups(*service_).error(), kGroupsShape);
  EXPECT_TRUE(session());
}

TEST_F(GroupsModels, ListModelsSendsTheGroupAndPrices) {
  catalog_.set_group_models(" vip ", J(R"(["gpt-4.1", "gpt-image-1", "gpt-4.1-20250414",
                                           "claude-sonnet-4-5", "gpt-5-mini"])"));
  catalog_.set_pricing(J(R"({"data": [
      {"model_name": "gpt-4.1", "quota_type": 0, "model_ratio": 1},
      {"model_name": "gpt-4.1-20250414", "quota_type": 0, "model_ratio": 4}]})"));
  auto r = list_models(*service_, " vip ");
  ASSERT_TRUE(r.ok()) << r.error();
  auto requests = site_.server().requests();
  // The models request must carry the group query and the user id header.
  auto models_req = std::find_if(requests.begin(), requests.end(),
                                 [](const auto& q) { return q.path == "/api/user/models"; });
  ASSERT_NE(models_req, requests.end());
  EXPECT_EQ(models_req->query_param("group"), " vip ");  // sent as given, not trimmed
  EXPECT_EQ(models_req->header("New-Api-User"), "7");
  // The priced twin (the dearer one first), non-text models dropped.
  EXPECT_EQ(to_json(record_json(*r)),
            R"([{"id":"gpt-5-mini","hint":"更快更省","recommended":true,"native":true,)"
            R"("bridge":false,"vendor":"GPT","preferred":true},)"
            R"({"id":"gpt-4.1-20250414","hint":null,"recommended":false,"native":true,)"
            R"("bridge":false,"vendor":"GPT","preferred":false},)"
            R"({"id":"gpt-4.1","hint":null,"recommended":false,"native":true,)"
            R"("bridge":false,"vendor":"GPT","preferred":false},)"
            R"({"id":"claude-sonnet-4-5","hint":null,"recommended":false,"native":false,)"
            R"("bridge":true,"vendor":"Claude","preferred":true}])");
}

// An empty group is still sent as a group parameter with an empty value, and its single model is
// listed.
TEST_F(GroupsModels, EmptyGroupIsSentAsAnEmptyValue) {
  catalog_.set_group_models("", J(R"(["deepseek-r1"])"));
  auto r = list_models(*service_, "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(record_json(*r).as_array().size(), 1u);
  auto requests = site_.server().requests();
  auto it = std::find_if(requests.begin(), requests.end(),
                         [](const auto& q) { return q.path == "/api/user/models"; });
  ASSERT_NE(it, requests.end());
  EXPECT_EQ(it->query_param("group"), "");
}

// A null model list from the site yields an empty JSON array, not an error.
TEST_F(GroupsModels, NullModelsGiveAnEmptyList) {
  catalog_.set_group_models("default", nullptr);
  auto r = list_models(*service_, "default");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(*r)), "[]");
}

// Only the dated twin has a price. If pricing fails with 429, 401 or 500, models still come back
// in site order with gpt-4.1 first, and even a 401 here keeps the session.
TEST_F(GroupsModels, PricingFailureStillAnswersAndKeepsTheSession) {
  catalog_.set_group_models("default", J(R"(["gpt-4.1", "gpt-4.1-20250414"])"));
  catalog_.set_pricing(J(R"({"data": [{"model_name": "gpt-4.1-20250414", "model_ratio": 4}]})"));
  for (int status : {429, 401, 500}) {
    SCOPED_TRACE(status);
    // script_once affects only the next pricing request, so the call after the loop sees the
    // normal price list again.
    site_.server().script_once(
        "GET", "/api/pricing",
        status == 401 ? FakeSite::unauthorized() : Reply::json(status, R"({"success":false})"));
    auto r = list_models(*service_, "default");
    ASSERT_TRUE(r.ok()) << r.error();
    // Without prices the site order stands between the two twins.
    ASSERT_EQ(record_json(*r).as_array().size(), 2u);
    EXPECT_EQ(record_json(*r).as_array()[0].as_object().at("id"), "gpt-4.1");
    EXPECT_TRUE(session());
  }
  // With the price list back, the priced twin comes first.
  auto r = list_models(*service_, "default");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(record_json(*r).as_array()[0].as_object().at("id"), "gpt-4.1-20250414");
}

// A wrongly shaped model list fails without logging out, an unauthorized one logs out, and in
// neither case is pricing requested.
TEST_F(GroupsModels, ModelsFailureSkipsPricingAndClearsOnUnauthorized) {
  site_.server().script_once("GET", "/api/user/models",
                             Reply::json(200, R"({"success":true,"data":{}})"));
  EXPECT_EQ(list_models(*service_, "default").error(), kDataShape);
  EXPECT_TRUE(session());
  site_.server().script_once("GET", "/api/user/models", FakeSite::unauthorized());
  EXPECT_EQ(list_models(*service_, "default").error().code, "unauthorized");
  EXPECT_FALSE(session());
  EXPECT_EQ(site_.server().count("GET", "/api/pricing"), 0u);
}

// Runs the commands through a dispatcher on a private io_context, whose service getter returns the
// fixture's service.
TEST_F(GroupsModels, CommandsThroughTheDispatcher) {
  boost::asio::io_context io;
  auto service = service_;
  Dispatcher dispatcher(io.get_executor(), [service] { return service; });
  test::load_commands(dispatcher);
  catalog_.set_group_models("default", J(R"(["gpt-5"])"));

  // Each call queues the handler, then restarts and runs the io_context until its work is done, so
  // the reply is filled when call returns; restart is needed because run has already returned
  // once.
  auto call = [&](std::string name, json::object args) {
    CommandReply reply;
    EXPECT_TRUE(dispatcher.invoke_handler(
        CommandRequest{std::move(name), std::move(args), [&](CommandReply r) { reply = r; }}));
    io.restart();
    io.run();
    return reply;
  };
  auto groups = call("list_groups", {});
  EXPECT_TRUE(groups.ok);
  EXPECT_EQ(to_json(groups.body), R"([{"name":"default","desc":"默认分组"}])");
  auto models = call("list_models", {{"group", "default"}});
  EXPECT_TRUE(models.ok);
  EXPECT_EQ(models.body.as_array().size(), 1u);
  EXPECT_FALSE(call("list_models", {}).ok);  // the group argument is required
  // market succeeds here with a model count of 0, though list_models returned one model for
  // default.
  auto market = call("market", {});
  EXPECT_TRUE(market.ok);
  EXPECT_EQ(market.body.as_object().at("modelCount"), 0);
}

}  // namespace
}  // namespace qiro
