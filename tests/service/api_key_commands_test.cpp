/*
 * Drives the API-key commands through the dispatcher against a fake site holding tokens and a
 * group catalog, with every test starting logged in as alice. Results are read from the command
 * reply, the fake's stored tokens and recorded requests, the log lines and the secret store. The
 * tests pin these behaviours: validation before any request, batch creation that stops at the
 * first failure, a listing capped at ten pages of 100, name rules for long site names, and how
 * delete, reveal and a 401 affect the session and the cached launcher key.
 */
#include "commands/account.h"
#include "commands/api_keys.h"
#include "commands/command_table.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"

#include "fakes/fake_catalog.h"
#include "fakes/fake_tokens.h"
#include "fakes/service_fixture.h"
#include "provision/launcher_key.h"
#include "service/runtime.h"
#include "site/session.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::FakeTokens;
using test::Reply;

constexpr std::int64_t kNow = 1'700'000'000;  // the fixture clock, in seconds

// SetUp offers only the groups "default" and "auto", so any other group name, such as "vip", is
// unknown to the commands. Login comes last so each test begins with a live session.
class ApiKeyCommandsTest : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    catalog.set_groups(json::object{{"default", json::object{{"desc", "默认分组"}}},
                                    {"auto", json::object{{"desc", "自动"}}}});
    start(runtime.blocking_executor());
    test::load_commands(dispatcher);
    ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  }
  void TearDown() override { runtime.shutdown(); }

  CommandReply call(std::string name, json::object args = {}) {
    return test::call_command(dispatcher, std::move(name), json::value(std::move(args)));
  }
  // Starts from a valid unlimited key in group "default". Each extra member overwrites or adds a
  // field, so {"unlimited", false} replaces the default true.
  static json::object key_input(std::string name, json::object extra = {}) {
    json::object in{{"name", std::move(name)}, {"group", "default"}, {"unlimited", true}};
    for (auto& m : extra) in[m.key()] = m.value();
    return in;
  }
  // Copies the fake's tokens into snapshot so the returned pointer stays valid until the next find
  // call replaces it. Returns nullptr when no token has that id.
  const FakeTokens::Token* find(std::int64_t id) {
    snapshot = tokens.tokens();
    for (const auto& t : snapshot) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
  bool logged_in() { return service->session().has_value(); }
  // Each log line counts at most once, however many times it contains needle.
  std::size_t log_count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& l : log_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

  FakeTokens tokens{site};
  test::FakeCatalog catalog{site};
  std::vector<FakeTokens::Token> snapshot;
  // runtime must be declared before dispatcher, because members are built in declaration order and
  // dispatcher's initializer reads runtime.blocking_executor(). The lambda reads service when
  // called, so it sees the service that start() creates.
  Runtime runtime{1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

TEST_F(ApiKeyCommandsTest, ListShowsEveryKeyInSiteOrderWithTheOneInUse) {
  // Keys are added as id 3, then id 1, and the list keeps that order. Status 2 is reported as
  // "disabled".
  tokens.add({.id = 3, .name = "b", .key = "abcdEFGHwxyz"});
  tokens.add({.id = 1, .name = "a", .status = 2, .key = "zzzzEFGHyyyy"});
  // The bearer token equals "sk-" plus key 3's key, so that row is marked inUse. Its hint is "sk-"
  // plus the first four and last four characters of the key.
  test::write_bytes(paths().codex_home / "config.toml",
                    "model_provider = \"qiro\"\n[model_providers.qiro]\n"
                    "experimental_bearer_token = \"sk-abcdEFGHwxyz\"\n");
  auto r = call("api_keys");
  ASSERT_TRUE(r.ok) << to_json(r.body);
  const auto& rows = r.body.as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("id").as_int64(), 3);
  EXPECT_EQ(rows[0].at("hint").as_string(), "sk-abcd…wxyz");
  EXPECT_TRUE(rows[0].at("inUse").as_bool());
  EXPECT_EQ(rows[1].at("status").as_string(), "disabled");
  EXPECT_FALSE(rows[1].at("inUse").as_bool());
  EXPECT_TRUE(log_lines().empty());

  // No config.toml: nothing is in use, and the list still answers.
  std::filesystem::remove(paths().codex_home / "config.toml");
  r = call("api_keys");
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.body.as_array()[0].at("inUse").as_bool());
}

// The first call finds the session rejected, answers unauthorized and drops it. The second call
// never reaches the site and answers need_login.
TEST_F(ApiKeyCommandsTest, ListWithoutSessionOrWithAnExpiredOne) {
  site.invalidate_sessions();
  auto r = call("api_keys");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body.at("code").as_string(), "unauthorized");
  EXPECT_FALSE(logged_in());
  r = call("api_keys");
  EXPECT_EQ(to_json(r.body), R"({"code":"need_login","message":"请先登录。"})");
}

// Expected results: the name is trimmed to "脚本". 1.5 × 500000 = 750000 quota. The IP list splits
// on the full-width comma and on ';', drops the repeated address and joins with newlines. The
// blank model is dropped, and a non-empty list turns model limits on. The reply is the count
// created.
TEST_F(ApiKeyCommandsTest, CreateSendsTheValidatedBody) {
  auto r = call("api_key_create",
                {{"input", key_input(" 脚本 ", {{"unlimited", false},
                                                {"amount", 1.5},
                                                {"allowIps", "10.0.0.1，10.0.0.1;::1"},
                                                {"modelLimits", json::array{"gpt-5", " "}}})}});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  EXPECT_EQ(to_json(r.body), "1");
  auto list = tokens.tokens();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "脚本");
  EXPECT_EQ(list[0].remain_quota, 750'000);
  EXPECT_FALSE(list[0].unlimited_quota);
  EXPECT_EQ(list[0].allow_ips, "10.0.0.1\n::1");
  EXPECT_EQ(list[0].model_limits, "gpt-5");
  EXPECT_TRUE(list[0].model_limits_enabled);
}

// Each case fails before the site is asked. /33 exceeds an IPv4 prefix, "vip" is not an offered
// group, and 21 is over the cap of 20. Each failure is logged once.
TEST_F(ApiKeyCommandsTest, CreateRefusesBadInputBeforeTheSite) {
  auto r = call("api_key_create", {{"input", key_input("k", {{"allowIps", "10.0.0.0/33"}})}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(to_json(r.body),
            R"({"code":"invalid_input","message":"IP 白名单里的“10.0.0.0/33”网段写法不正确。"})");
  r = call("api_key_create", {{"input", key_input("k", {{"group", "vip"}})}});
  EXPECT_EQ(r.body.at("code").as_string(), "not_found");
  r = call("api_key_create", {{"input", key_input("k", {{"count", 21}})}});
  EXPECT_EQ(r.body.at("message").as_string(), "一次最多创建 20 个。");
  EXPECT_EQ(tokens.creates(), 0);
  EXPECT_EQ(log_count("新建密钥 失败"), 3u);
}

TEST_F(ApiKeyCommandsTest, CreateTwentyWithOneFailureInTheMiddle) {
  // The eleventh create is refused, so ten keys exist, the batch stops, and the reply reports both
  // the count and the site's message.
  tokens.refuse_create_at(11, "令牌数量已达上限");
  auto r = call("api_key_create", {{"input", key_input("批量", {{"count", 20}})}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(to_json(r.body),
            R"({"code":"server","message":"已创建 10 个，其余未创建：令牌数量已达上限"})");
  EXPECT_EQ(tokens.creates(), 11);  // the batch stopped at the failure
  auto list = tokens.tokens();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0].name, "批量");
  // Every key after the first is named base + "-" + six lowercase letters or digits. "批量" is 6
  // bytes in UTF-8, so the suffix starts at byte 7 and the name is 7 bytes longer than the base.
  for (std::size_t i = 1; i < list.size(); ++i) {
    ASSERT_EQ(list[i].name.size(), std::string("批量").size() + 7) << list[i].name;
    EXPECT_TRUE(list[i].name.starts_with("批量-"));
    for (char c : list[i].name.substr(7)) EXPECT_TRUE(std::isdigit(c) || std::islower(c));
  }
  EXPECT_EQ(log_count("新建密钥 失败 [server] 已创建 10 个"), 1u);

  // With the refusal moved to 0 and an empty message, the same batch of 20 goes through.
  tokens.refuse_create_at(0, "");
  r = call("api_key_create", {{"input", key_input("批量", {{"count", 20}})}});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  EXPECT_EQ(to_json(r.body), "20");
}

TEST_F(ApiKeyCommandsTest, AnAccountWithMoreThanAThousandKeysShowsTheFirstThousand) {
  // 1001 keys are added in total. The listing reads 10 pages of 100, so only the first 1000 are
  // seen and "late" is left out.
  const auto early = tokens.add({.name = "early",
                                 .expired_time = kNow - 100,
                                 .remain_quota = 1'234'567,
                                 .unlimited_quota = false});
  for (int i = 0; i < 999; ++i) tokens.add({.name = "k" + std::to_string(i)});
  const auto late = tokens.add({.name = "late"});

  auto list = call("api_keys");
  ASSERT_TRUE(list.ok) << to_json(list.body);
  EXPECT_EQ(list.body.as_array().size(), 1000u);
  EXPECT_EQ(site.server().count("GET", "/api/token/"), 10u);
  for (const auto& req : site.server().requests()) {
    if (req.path == "/api/token/") {
      EXPECT_EQ(req.query_param("size"), "100") << req.query;
    }
  }

  // A key past the thousand is not among the keys read, as on the list.
  auto r = call("api_key_update", {{"id", late}, {"input", key_input("renamed")}});
  EXPECT_EQ(r.body.at("code"), "not_found");

  // At 500000 per dollar, 1,234,567 shows as about 2.47. Sending 2.47 back would give 1,235,000,
  // yet the stored quota stays put. An expiry already in the past is accepted on update.
  r = call("api_key_update",
           {{"id", early},
            {"input", key_input("renamed", {{"unlimited", false},
                                            {"amount", 2.47},  // as the list shows it
                                            {"expiresAt", kNow - 100}})}});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  EXPECT_TRUE(r.body.is_null());
  const auto* t = find(early);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "renamed");
  EXPECT_EQ(t->remain_quota, 1'234'567);  // not shifted by rounding
  EXPECT_EQ(t->expired_time, kNow - 100);

  // A changed amount is applied: 3 × 500000 = 1,500,000.
  r = call("api_key_update",
           {{"id", early}, {"input", key_input("x", {{"unlimited", false}, {"amount", 3}})}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(find(early)->remain_quota, 1'500'000);
}

// A name given on the site may be longer than a new one may be: the list cuts it, the editor
// gets it whole, and saving it unchanged goes through while a changed long name does not.
TEST_F(ApiKeyCommandsTest, ALongSiteNameIsListedWholeForTheEditorAndSavedUnchanged) {
  const std::string long_name = "team-build-server-" + std::string(52, 'x');  // 70 characters
  // 62 characters of 3 bytes each, 186 bytes in all. The listed name holds 60 of them (180 bytes),
  // so the cut counts characters, not bytes.
  const std::string chinese_name = [] {
    std::string n;
    for (int i = 0; i < 62; ++i) n += "键";
    return n;
  }();
  const auto ascii = tokens.add({.name = long_name});
  const auto han = tokens.add({.name = chinese_name});

  auto list = call("api_keys");
  ASSERT_TRUE(list.ok) << to_json(list.body);
  const auto& rows = list.body.as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("name"), json::value(long_name.substr(0, 60)));
  EXPECT_EQ(rows[0].at("fullName"), json::value(long_name));
  EXPECT_EQ(std::string(rows[1].at("name").as_string()).size(), 60u * 3);
  EXPECT_EQ(rows[1].at("fullName"), json::value(chinese_name));

  // Surrounding whitespace is trimmed before comparing, so an unchanged long name saves. Any
  // change that leaves the name over 60 characters is refused, including the list's own cut name
  // and another key's name.
  struct Case {
    std::int64_t id;
    std::string name;
    std::string code;  // empty: saved
  } cases[] = {
      {ascii, long_name, ""},
      {ascii, "  " + long_name + "\n", ""},
      {han, chinese_name, ""},
      {ascii, long_name + "y", "invalid_input"},
      {ascii, long_name.substr(0, 60), "invalid_input"},  // the list's cut name is a change
      {han, long_name, "invalid_input"},                  // another key's name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("api_key_update", {{"id", c.id}, {"input", key_input(c.name)}});
    if (c.code.empty()) {
      ASSERT_TRUE(r.ok) << to_json(r.body);
      // The PUT carries the full stored name, not the trimmed input as typed.
      auto put = site.server().requests().back();
      EXPECT_EQ(put.method, "PUT");
      EXPECT_EQ(json::parse(put.body).at("name"),
                json::value(c.id == ascii ? long_name : chinese_name));
    } else {
      EXPECT_EQ(r.body.at("code"), json::value(c.code)) << to_json(r.body);
    }
  }
  EXPECT_EQ(find(ascii)->name, long_name);
  EXPECT_EQ(find(han)->name, chinese_name);
  // A new key is held to the limit.
  auto r = call("api_key_create", {{"input", key_input(long_name)}});
  EXPECT_EQ(r.body.at("code"), "invalid_input");
}

TEST_F(ApiKeyCommandsTest, UpdateOfAGoneKey) {
  // An id absent from the listing is answered not_found without an update request, and logged once
  // under the edit action's failure line.
  auto r = call("api_key_update", {{"id", 999}, {"input", key_input("x")}});
  EXPECT_EQ(to_json(r.body), R"({"code":"not_found","message":"该密钥已不存在，请刷新后重试。"})");
  EXPECT_EQ(log_count("修改密钥 失败 [not_found]"), 1u);
}

TEST_F(ApiKeyCommandsTest, UpdateKeepsTheKeysOwnRetiredGroup) {
  // A group missing from the catalog is allowed only when it is already the key's own group. For
  // any other key it is not_found.
  const auto id = tokens.add({.name = "old", .group = "retired"});
  auto in = key_input("old");
  in["group"] = "retired";
  EXPECT_TRUE(call("api_key_update", {{"id", id}, {"input", in}}).ok);
  const auto other = tokens.add({.name = "other"});
  auto r = call("api_key_update", {{"id", other}, {"input", in}});
  EXPECT_EQ(r.body.at("code").as_string(), "not_found");
}

TEST_F(ApiKeyCommandsTest, EnableAndDisableSendStatusOnly) {
  const auto id = tokens.add({.name = "k"});
  // Disabling stores status 2 and enabling stores 1. The PUT carries status_only=true and a body
  // with just id and status, so no rename is counted.
  ASSERT_TRUE(call("api_key_set_enabled", {{"id", id}, {"enabled", false}}).ok);
  EXPECT_EQ(find(id)->status, 2);
  auto put = site.server().requests().back();
  EXPECT_EQ(put.query, "status_only=true");
  EXPECT_EQ(put.body, R"({"id":)" + std::to_string(id) + R"(,"status":2})");
  ASSERT_TRUE(call("api_key_set_enabled", {{"id", id}, {"enabled", true}}).ok);
  EXPECT_EQ(find(id)->status, 1);
  EXPECT_EQ(tokens.renames(), 0);

  // For an unknown id the site's own message comes back as a server error and is logged.
  auto r = call("api_key_set_enabled", {{"id", 999}, {"enabled", false}});
  EXPECT_EQ(r.body.at("message").as_string(), "令牌不存在");
  EXPECT_EQ(log_count("停用密钥 失败 [server] 令牌不存在"), 1u);
}

TEST_F(ApiKeyCommandsTest, DeletingTheLaunchersKeyForgetsIt) {
  const auto own = tokens.add({.name = std::string(kLauncherKeyRemark)});
  const auto other = tokens.add({.name = "mine"});
  // The launcher's cached key is stored under a name built from the site origin, alice's id and
  // the group.
  const auto secret = cached_key_secret_name(site.origin(), kAliceId, "default");
  ASSERT_TRUE(secrets->set(secret, cached_key_json({own, "sk-key" + std::to_string(own)})).ok());

  // Deleting another key leaves the cache alone. Deleting the key whose id matches the cached one
  // removes the cached secret too.
  ASSERT_TRUE(call("api_key_delete", {{"id", other}}).ok);
  EXPECT_TRUE(secrets->peek(secret));
  ASSERT_TRUE(call("api_key_delete", {{"id", own}}).ok);
  EXPECT_FALSE(secrets->peek(secret));
  EXPECT_TRUE(tokens.tokens().empty());
}

TEST_F(ApiKeyCommandsTest, DeleteOfAnUnlistedKeyStillAsksTheSite) {
  const auto secret = cached_key_secret_name(site.origin(), kAliceId, "default");
  ASSERT_TRUE(secrets->set(secret, cached_key_json({555, "sk-x"})).ok());
  // The DELETE is sent even though 555 is not listed. Because the site refuses it, the cached
  // secret is kept.
  auto r = call("api_key_delete", {{"id", 555}});
  EXPECT_EQ(site.server().count("DELETE", "/api/token/555"), 1u);
  EXPECT_FALSE(r.ok);  // the fake has no such key
  EXPECT_TRUE(secrets->peek(secret));
  EXPECT_EQ(log_count("删除密钥 失败"), 1u);
}

TEST_F(ApiKeyCommandsTest, DeleteStopsWhenTheListFails) {
  const auto id = tokens.add({.name = "k"});
  // Delete reads the list first, so a failed list means no DELETE is sent.
  site.server().script_once("GET", "/api/token/", Reply::json(500, "oops"));
  EXPECT_FALSE(call("api_key_delete", {{"id", id}}).ok);
  EXPECT_EQ(tokens.deletes(), 0);
}

TEST_F(ApiKeyCommandsTest, DeleteAnswered401ClearsTheSessionAndKeepsTheCachedKey) {
  const auto id = tokens.add({.name = std::string(kLauncherKeyRemark)});
  const auto secret = cached_key_secret_name(site.origin(), kAliceId, "default");
  ASSERT_TRUE(secrets->set(secret, cached_key_json({id, "sk-x"})).ok());
  site.server().script_once("DELETE", "/api/token/" + std::to_string(id),
                            test::FakeSite::unauthorized());
  // A 401 on DELETE clears the session but keeps the cached launcher key.
  auto r = call("api_key_delete", {{"id", id}});
  EXPECT_EQ(r.body.at("code").as_string(), "unauthorized");
  EXPECT_FALSE(logged_in());
  EXPECT_TRUE(secrets->peek(secret));
}

TEST_F(ApiKeyCommandsTest, RevealAnswersTheKeyAndLogsNothing) {
  const auto id = tokens.add({.name = "k", .key = "secretvalue1234"});
  const auto prefixed = tokens.add({.name = "p", .key = "sk-already"});
  // Reveal adds "sk-" only when the key lacks it. Neither success nor failure writes a log line.
  auto r = call("api_key_reveal", {{"id", id}});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  EXPECT_EQ(r.body.as_string(), "sk-secretvalue1234");
  EXPECT_EQ(call("api_key_reveal", {{"id", prefixed}}).body.as_string(), "sk-already");
  r = call("api_key_reveal", {{"id", 999}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ApiKeyCommandsTest, IdMustBeUnsigned) {
  // A negative id is refused before any request is made.
  auto r = call("api_key_delete", {{"id", -1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(site.server().count("DELETE", "/api/token/-1"), 0u);
}

TEST_F(ApiKeyCommandsTest, EditorModelsAndCurrency) {
  // The two blank model entries are dropped, leaving 3, and "gpt-5" sorts before "gpt-5-mini".
  catalog.set_group_models("default", json::array{"", "  ", "gpt-5-mini", "gpt-image-1", "gpt-5"});
  auto r = call("api_key_models", {{"group", "default"}});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  std::vector<std::string> ids;
  for (const auto& m : r.body.as_array()) ids.emplace_back(m.at("id").as_string());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "gpt-image-1"), ids.end());
  EXPECT_LT(std::find(ids.begin(), ids.end(), "gpt-5"),
            std::find(ids.begin(), ids.end(), "gpt-5-mini"));

  site.set_status_data(json::object{{"quota_display_type", "CNY"}, {"usd_exchange_rate", 7.2}});
  clock->advance(std::chrono::seconds(601));  // past the status cache
  r = call("currency");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.body), R"({"symbol":"¥","rate":7.2,"tokens":false})");
  // After logout, currency still answers, while the model list requires login.
  logout(*service);
  EXPECT_TRUE(call("currency").ok);
  EXPECT_EQ(call("api_key_models", {{"group", "default"}}).body.at("code").as_string(),
            "need_login");
}

}  // namespace
}  // namespace qiro
