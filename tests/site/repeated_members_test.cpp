// Members given twice in the site's replies, through the commands that read them: a record whose
// own member repeats answers that record's message; a repeat anywhere else is read like any JSON
// (the last value counts).

#include "commands/command_table.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_site.h"
#include "fakes/fake_wallet.h"
#include "fakes/test_clock.h"
#include "service/runtime.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"
#include "support/paths.h"
#include "support/service_state.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace qiro {
namespace {

using test::FakeSite;
using test::Reply;
using test::TestHttpServer;

// A logged-in service with every command, on a fresh fake site and status server.
struct World {
  // Members are built in declaration order: site exists before wallet takes it, and runtime exists
  // before dispatcher asks it for an executor.
  test::TempDir dir;
  FakeSite site;
  test::FakeWallet wallet{site};
  TestHttpServer status_server;
  Runtime runtime{1};
  std::shared_ptr<LauncherService> service;
  // The lambda reads the service member at each call, so the dispatcher sees the service assigned
  // later in the constructor body.
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};

  World() {
    // User 7, named alice with password pw-alice, matches the login cases and the session issued
    // below.
    site.add_user({7, "alice", "pw-alice", "Alice", "alice@example.com", "default", 500'000, 0,
                   std::nullopt});
    ServiceConfig c;
    c.origin = site.origin();
    c.version = "1.0.0";
    c.paths = test::sandbox_paths(dir.path());
    c.secret_store = std::make_shared<test::FakeSecretStore>();
    // Service-status replies come from a separate server at /status.json; cases whose path is
    // "status" script it.
    c.status_url = status_server.origin() + "/status.json";
    ServiceDeps deps;
    deps.clock = std::make_shared<test::TestClock>();
    deps.tasks = runtime.blocking_executor();
    // Creation must succeed, or every case fails here.
    service = LauncherService::create(c, deps).value();
    test::load_commands(dispatcher);
    // The session is issued directly by the fake site and written into the state, so every command
    // starts logged in without a login request.
    Session s{site.issue_session(7), 7};
    test::with_state(*service, [&](ServiceState& st) { st.session = s; });
  }
  // The destructor body runs before members are destroyed, so the runtime stops while the service
  // and sites still exist.
  ~World() { runtime.shutdown(); }

  // args defaults to an empty object for commands that take none.
  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }
};

// The data text is spliced in raw, so it must itself be valid JSON.
Reply ok_body(std::string data) {
  return Reply::json(200, R"({"success":true,"message":"","data":)" + data + "}");
}

TEST(RepeatedMembers, InSiteRepliesThroughTheCommands) {
  // The body every command answers when a record's own member repeats.
  const json::value kShape =
      json::object{{"code", "server"}, {"message", "网站返回的数据格式和预期不一致。"}};
  struct Case {
    const char* what;
    const char* method;
    const char* path;  // on the site, or "status" for the status server
    // The reply gets the World so that it can issue a real session cookie.
    std::function<Reply(World&)> reply;
    const char* command;
    json::value args;
    // The failure answered, or (when null) a check of the answer.
    json::value error;
    std::function<void(const json::value&)> check;
  };
  const Case cases[] = {
      {"log-in record", "POST", "/api/user/login",
       [](World&) { return ok_body(R"({"id":7,"id":7,"username":"alice"})"); }, "login",
       json::object{{"username", "alice"}, {"password", "pw-alice"}}, kShape, nullptr},
      {"log-in record with an unknown member twice", "POST", "/api/user/login",
       [](World& w) {
         // The Set-Cookie header is what lets this log-in succeed despite the repeats. The
         // repeated "note" is not a member of the log-in record, and inside it "a" is read as 2.
         return ok_body(R"({"id":7,"username":"alice","note":1,"note":{"a":1,"a":2}})")
             .header("Set-Cookie", "session=" + w.site.issue_session(7) + "; Path=/");
       },
       "login", json::object{{"username", "alice"}, {"password", "pw-alice"}}, nullptr,
       [](const json::value& v) { EXPECT_EQ(to_json(v), R"({"kind":"ok"})"); }},
      {"account record", "GET", "/api/user/self",
       [](World&) { return ok_body(R"({"id":7,"username":"alice","quota":1,"quota":2})"); },
       "refresh_account", json::object{}, nullptr,
       [](const json::value& v) { EXPECT_TRUE(v.at("account").is_null()) << v; }},
      {"account record with a repeat elsewhere", "GET", "/api/user/self",
       [](World&) { return ok_body(R"({"id":7,"username":"alice","setting":{"a":1,"a":2}})"); },
       "refresh_account", json::object{}, nullptr,
       [](const json::value& v) { EXPECT_EQ(v.at("account").at("username"), "alice") << v; }},
      {"site status", "GET", "/api/status",
       [](World&) { return ok_body(R"({"system_name":"A","system_name":"B"})"); }, "announcements",
       json::object{}, kShape, nullptr},
      {"announcement", "GET", "/api/status",
       [](World&) { return ok_body(R"({"announcements":[{"content":"a","content":"b"}]})"); },
       "announcements", json::object{}, kShape, nullptr},
      {"site status with repeats outside its records", "GET", "/api/status",
       [](World&) {
         // Only "tag" repeats inside the announcement, and it is not one of the announcement's own
         // members, so the single announcement is read.
         return ok_body(R"({"system_name":"A","extra":1,"extra":{"x":1,"x":2},)"
                        R"("announcements":[{"content":"hi","publishDate":"2025-01-01",)"
                        R"("tag":1,"tag":2}]})");
       },
       "announcements", json::object{}, nullptr,
       [](const json::value& v) { EXPECT_EQ(v.as_array().size(), 1u) << v; }},
      {"key list item", "GET", "/api/token/",
       [](World&) { return ok_body(R"({"items":[{"id":1,"name":"a","name":"b"}],"total":1})"); },
       "api_keys", json::object{}, kShape, nullptr},
      {"key list with repeats outside the items' members", "GET", "/api/token/",
       [](World&) {
         // "x" is not a key-item member, and "total" sits outside the items, so one key comes
         // back.
         return ok_body(R"({"items":[{"id":1,"name":"a","x":1,"x":2}],"total":1,"total":1})");
       },
       "api_keys", json::object{}, nullptr,
       [](const json::value& v) { EXPECT_EQ(v.as_array().size(), 1u) << v; }},
      {"request log row", "GET", "/api/log/self",
       [](World&) {
         // A repeated model_name in a log row fails the whole command with kShape.
         return ok_body(R"({"items":[{"model_name":"a","model_name":"b"}],"total":1})");
       },
       "usage_logs", json::object{{"query", json::object{}}}, kShape, nullptr},
      {"request log row whose billing text repeats a member", "GET", "/api/log/self",
       [](World&) {
         // "other" is a JSON text read separately; its cache_tokens appears twice and is read as
         // 5, the last value.
         return ok_body(
             R"({"items":[{"model_name":"a","other":"{\"cache_tokens\":3,\"cache_tokens\":5}"}],)"
             R"("total":1})");
       },
       "usage_logs", json::object{{"query", json::object{}}}, nullptr,
       [](const json::value& v) { EXPECT_EQ(v.at("rows").at(0).at("cacheTokens"), 5) << v; }},
      {"price list model", "GET", "/api/pricing",
       [](World&) { return Reply::json(200, R"({"data":[{"model_name":"a","model_name":"a"}]})"); },
       "market", json::object{}, kShape, nullptr},
      {"price list with repeats outside its records", "GET", "/api/pricing",
       [](World&) {
         // The price list has no success envelope. The repeats sit in an unknown member and in
         // group_ratio, so the one model is still counted.
         return Reply::json(200, R"({"data":[{"model_name":"gpt-5","quota_type":0,)"
                                 R"("model_ratio":1,"x":{"k":1,"k":2}}],)"
                                 R"("group_ratio":{"default":1,"default":2}})");
       },
       "market", json::object{}, nullptr,
       [](const json::value& v) { EXPECT_EQ(v.at("modelCount"), 1) << v; }},
      {"groups named twice", "GET", "/api/user/self/groups",
       [](World&) { return ok_body(R"({"default":{"desc":"a"},"default":{"desc":"b"}})"); },
       "list_groups", json::object{}, nullptr,
       [](const json::value& v) { EXPECT_EQ(to_json(v), R"([{"name":"default","desc":"b"}])"); }},
      {"service-status page", "GET", "status",
       [](World&) {
         // The overall status repeats, and so does the model's id. Both are read like any JSON,
         // and the model list keeps one group.
         return Reply::json(200,
                            R"({"overall":{"status":"operational","status":"degraded"},)"
                            R"("groups":[{"id":"g","models":[{"id":"gpt-5","id":"gpt-5"}]}]})");
       },
       "service_status", json::object{}, nullptr,
       [](const json::value& v) {
         // "degraded" is the last value given, so the last one counts.
         EXPECT_EQ(v.at("overallStatus"), "degraded") << v;
         EXPECT_EQ(v.at("groups").as_array().size(), 1u) << v;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh World, so one case's scripted reply or session cannot leak into the
    // next.
    World w;
    // "status" routes the reply to the status server instead of the site.
    if (std::string_view(c.path) == "status") {
      w.status_server.script_once(c.method, "/status.json", c.reply(w));
    } else {
      w.site.server().script_once(c.method, c.path, c.reply(w));
    }
    auto r = w.call(c.command, c.args);
    // A null error means success is expected, and the check runs on the body.
    if (!c.error.is_null()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.body, c.error);
    } else {
      ASSERT_TRUE(r.ok) << to_json(r.body);
      c.check(r.body);
    }
    // The scripted reply was the one read.
    if (std::string_view(c.path) != "status") {
      // The count is checked only for site paths; the status server is not counted.
      EXPECT_GE(w.site.server().count(c.method, c.path), 1u);
    }
  }
}

}  // namespace
}  // namespace qiro
