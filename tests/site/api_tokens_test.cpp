/*
 * Tests the token helpers: reading token records and pages, and deciding whether to fetch another
 * page. It also covers recognising and reusing the launcher's own key, building create and rename
 * bodies, extracting a revealed key, and judging a key probe. usable gives a token that passes
 * every reuse check, so the reuse cases each change one field from it.
 */
#include "site/api_tokens.h"
#include "support/json.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::J;

// Status 1, expiry -1 and unlimited quota make this the baseline that is_reusable_token accepts
// for the token's own group.
Token usable(std::int64_t id, std::string name, std::string group = "default") {
  Token t;
  t.id = id;
  t.name = std::move(name);
  t.group = std::move(group);
  t.status = 1;
  t.expired_time = -1;
  t.unlimited_quota = true;
  return t;
}

// Only id is required and must be an integer. Null is tolerated for key, model_limits and
// allow_ips, but not for name or group. A string status fails. Arrays are read by position, while
// an empty array or a bare number is rejected.
TEST(Tokens, ReadTable) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"id":1})", true},
      {R"({"id":1,"key":null,"model_limits":null,"allow_ips":null,"extra":5})", true},
      {R"({"name":"x"})", false},
      {R"({"id":1,"name":null})", false},
      {R"({"id":1,"group":null})", false},
      {R"({"id":1.5})", false},
      {R"({"id":1,"status":"1"})", false},
      {R"([7,"n",1,"g"])", true},
      {R"([])", false},
      {"3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token(J(c.json)).has_value(), c.ok) << c.json;
  // In the positional form the fifth entry is read as the expiry and the seventh as the unlimited
  // flag.
  auto t = read_token(J(R"([7,"n",1,"g",-1,5,true])")).value();
  EXPECT_EQ(t.id, 7);
  EXPECT_EQ(t.expired_time, -1);
  EXPECT_TRUE(t.unlimited_quota);
}

TEST(Tokens, PageReadingAndPaging) {
  // A null page or one without items reads as empty. A null items field, or any unreadable item,
  // fails the whole page with a server error, and a fractional total reads as 0.
  EXPECT_TRUE(read_token_page(J("null"))->items.empty());
  EXPECT_TRUE(read_token_page(J(R"({"total":3})"))->items.empty());
  EXPECT_EQ(read_token_page(J(R"({"items":null})")).error().code, "server");
  EXPECT_EQ(read_token_page(J(R"({"items":[{"id":1},{"name":"x"}]})")).error().code, "server");
  auto p = read_token_page(J(R"({"items":[{"id":1}],"total":1.5})"));
  EXPECT_EQ(p->total, 0);
  // (items on this page, read so far, total) -> ask for another page?
  struct Case {
    std::size_t page;
    std::size_t read;
    std::int64_t total;
    bool more;
  } cases[] = {{37, 37, 37, false},     {100, 100, 100, false},  {100, 100, 0, false},
               {100, 100, 250, true},   {50, 50, 250, true},     {0, 200, 250, false},
               {100, 1000, 5000, true}, {100, 5000, 5000, false}};
  // Paging continues only when this page had items, fewer than the total were read and the total
  // is positive. For example, 50 read of 250 continues, 5000 of 5000 stops, and a total of 0 stops
  // even after a full page.
  for (const auto& c : cases) {
    EXPECT_EQ(token_list_continues(c.page, c.read, c.total), c.more)
        << c.page << " " << c.read << " " << c.total;
  }
}

TEST(Tokens, LauncherNamesAndReuse) {
  // The fixed remark and the bare name match any group, while a name with a · suffix must name the
  // given group.
  EXPECT_TRUE(is_launcher_key_name("Qiro 客户端自动创建，请勿删除！", "x"));
  EXPECT_TRUE(is_launcher_key_name("Qiro Codex", "vip"));
  EXPECT_TRUE(is_launcher_key_name("Qiro Codex · vip", "vip"));
  EXPECT_FALSE(is_launcher_key_name("Qiro Codex · vip", "default"));
  // The group part is cut so the whole name stays within 50 bytes, never inside a character.
  std::string group(30, 'g');
  group += "中中中";
  std::string name = "Qiro Codex · " + std::string(30, 'g');  // 14 + 30 = 44 bytes
  name += "中";                                               // 47 bytes; one more would be 50
  name += "中";
  // A third 中 would take the name to 53 bytes, so only two fit, and this 50-byte name still
  // matches the full group.
  EXPECT_TRUE(is_launcher_key_name(name, group));
  EXPECT_FALSE(is_launcher_key_name("my key", "default"));

  // now is 1000, so an expiry equal to it counts as expired and 1001 does not.
  const std::int64_t now = 1000;
  Token t = usable(1, "k");
  struct Case {
    const char* what;
    void (*change)(Token&);
    bool reusable;
  } cases[] = {
      {"usable", [](Token&) {}, true},
      {"other group", [](Token& x) { x.group = "vip"; }, false},
      {"disabled", [](Token& x) { x.status = 2; }, false},
      {"expires now", [](Token& x) { x.expired_time = 1000; }, false},
      {"expires later", [](Token& x) { x.expired_time = 1001; }, true},
      {"no quota", [](Token& x) { x.unlimited_quota = false; }, false},
      {"some quota",
       [](Token& x) {
         x.unlimited_quota = false;
         x.remain_quota = 1;
       },
       true},
      {"model limits",
       [](Token& x) {
         x.model_limits_enabled = true;
         x.model_limits = "gpt";
       },
       false},
      {"blank model limits",
       [](Token& x) {
         x.model_limits_enabled = true;
         x.model_limits = " ";
       },
       true},
      {"ip list", [](Token& x) { x.allow_ips = "1.2.3.4"; }, false},
  };
  // Each case copies the baseline and changes one field, so an unexpected result points at a
  // single reuse rule; a null token is never reusable.
  for (const auto& c : cases) {
    Token x = t;
    c.change(x);
    EXPECT_EQ(is_reusable_token(&x, "default", now), c.reusable) << c.what;
  }
  EXPECT_FALSE(is_reusable_token(nullptr, "default", now));
}

// Of the live tokens with the current remark, the higher id 4 wins over the older names. Once both
// are disabled the older names are used and 9 beats 5. No token is in group vip.
TEST(Tokens, FindLauncherKeyPrefersCurrentNameThenHighestId) {
  std::vector<Token> tokens = {usable(5, "Qiro Codex"), usable(9, "Qiro Codex · default"),
                               usable(3, std::string(kLauncherKeyRemark)),
                               usable(4, std::string(kLauncherKeyRemark)), usable(20, "mine")};
  EXPECT_EQ(find_launcher_key(tokens, "default", 0)->id, 4);
  tokens[3].status = 2;
  tokens[2].status = 2;
  EXPECT_EQ(find_launcher_key(tokens, "default", 0)->id, 9);
  EXPECT_EQ(find_launcher_key(tokens, "vip", 0), nullptr);
}

// Field order is checked exactly. A negative remain quota is sent as 0 and the models are joined
// with commas. cross_group_retry is kept for group auto but sent false for default.
TEST(Tokens, BodiesInWireOrder) {
  TokenSettings s{"n", false, -5, -1, "auto", {"a", "b"}, "", true};
  EXPECT_EQ(
      json::serialize(token_body(s)),
      R"({"name":"n","unlimited_quota":false,"remain_quota":0,"expired_time":-1,"group":"auto",)"
      R"("model_limits_enabled":true,"model_limits":"a,b","allow_ips":"","cross_group_retry":true})");
  s.group = "default";
  EXPECT_EQ(token_body(s).at("cross_group_retry"), false);
  // An old-named unlimited token is renamed to the current remark with its other settings. Nothing
  // is built for a token that already has the remark or has limited quota.
  Token old = usable(7, "Qiro Codex");
  auto body = rename_body(old);
  ASSERT_TRUE(body);
  EXPECT_EQ(
      json::serialize(*body),
      R"({"id":7,"name":"Qiro 客户端自动创建，请勿删除！","expired_time":-1,"remain_quota":0,)"
      R"("unlimited_quota":true,"model_limits_enabled":false,"model_limits":"","allow_ips":"",)"
      R"("group":"default","cross_group_retry":false})");
  EXPECT_FALSE(rename_body(usable(7, std::string(kLauncherKeyRemark))));
  Token limited = old;
  limited.unlimited_quota = false;
  EXPECT_FALSE(rename_body(limited));
}

TEST(Tokens, RevealedKeyGetsPrefixOnce) {
  // The key is trimmed and gets sk- only if it lacks it. A blank key yields a message error and a
  // non-string key a server error.
  EXPECT_EQ(token_key_from_data(J(R"({"key":"abc"})")).value(), "sk-abc");
  EXPECT_EQ(token_key_from_data(J(R"({"key":"  sk-abc "})")).value(), "sk-abc");
  EXPECT_EQ(token_key_from_data(J(R"({"key":" "})")).error().message,
            "网站没有返回密钥，请到网站上检查这个令牌。");
  EXPECT_EQ(token_key_from_data(J(R"({"key":5})")).error().code, "server");
}

// Each status and body maps to a code and a fixed message. A 403 counts as a balance problem by
// its error code or message text, and otherwise passes the site's message on. The last argument
// comes back as millis on success.
TEST(Tokens, ProbeJudgementTable) {
  struct Case {
    int status;
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {401, "null", "key_invalid", "这个密钥已经不能用了（可能被删除、停用或过期）。"},
      {403, R"({"error":{"code":"insufficient_user_quota","message":"x"}})", "balance",
       "账户余额不足，请先充值。"},
      {403, R"({"error":{"message":"用户额度不足"}})", "balance", "账户余额不足，请先充值。"},
      {403, R"({"error":{"message":"分组无权限"}})", "key_forbidden", "分组无权限"},
      // Characters that would reorder how the message shows are dropped.
      {403, R"({"error":{"message":"分组\u202E无权\u2067限\u200F"}})", "key_forbidden",
       "分组无权限"},
      {403, "null", "key_forbidden", "这个密钥没有权限使用所选分组。"},
      {429, "null", "rate_limited", "操作太频繁了，请过几分钟再试。"},
      {502, "null", "server", "线路暂时不可用（HTTP 502），请稍后重试。"},
      {200, R"({"data":{}})", "server", "线路返回的内容无法识别，请稍后重试。"},
      {200, "null", "server", "线路返回的内容无法识别，请稍后重试。"},
  };
  for (const auto& c : cases) {
    auto r = judge_key_probe(c.status, J(c.body), 5);
    ASSERT_FALSE(r.ok()) << c.status << c.body;
    EXPECT_EQ(r.error(), app_error(c.code, c.message)) << c.status << c.body;
  }
  // On success only entries that are objects with a string id become models, in order; a 204 with
  // an empty list also succeeds.
  auto ok =
      judge_key_probe(200, J(R"({"data":[{"id":"gpt-5"},{"id":3},"x",{"id":"claude"}]})"), 12);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->models, (std::vector<std::string>{"gpt-5", "claude"}));
  EXPECT_EQ(ok->millis, 12u);
  EXPECT_TRUE(judge_key_probe(204, J(R"({"data":[]})"), 0)->models.empty());
}

}  // namespace
}  // namespace qiro
