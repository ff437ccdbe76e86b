/*
 * Tests how the launcher gets an API key for a site group. ensure_api_key reuses a key cached in
 * the secret store when its site token is still usable and the key passes a models probe.
 * Otherwise it finds a token by name or creates one, then stores the result. Also covered are the
 * cached record's JSON and secret name, the hint added to the too-many-keys refusal, and
 * verify_api_key's retries. The fake site hands out "sk-keyN" as the key of the token with id N.
 */
#include "provision/launcher_key.h"

#include "commands/account.h"
#include "fakes/fake_tokens.h"
#include "fakes/service_fixture.h"
#include "service/session_state.h"
#include "site/session.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::FakeTokens;
using test::Reply;

constexpr std::int64_t kNow = 1'700'000'000;  // the fixture clock, in seconds

TEST(CachedKeyRecord, WireFormAndReading) {
  // A missing token id is written as null; the secret name joins origin, user id and group with
  // bars.
  EXPECT_EQ(cached_key_json({42, "sk-abc"}), R"({"token_id":42,"key":"sk-abc"})");
  EXPECT_EQ(cached_key_json({std::nullopt, "sk-abc"}), R"({"token_id":null,"key":"sk-abc"})");
  EXPECT_EQ(cached_key_secret_name("https://x.example", 7, "vip"), "key|https://x.example|7|vip");
  struct Case {
    const char* text;
    std::optional<CachedKey> want;
  } cases[] = {
      {R"({"token_id":42,"key":"sk-a"})", CachedKey{42, "sk-a"}},
      {R"({"key":"sk-a"})", CachedKey{std::nullopt, "sk-a"}},
      {R"({"token_id":null,"key":"sk-a","extra":1})", CachedKey{std::nullopt, "sk-a"}},
      {R"({"token_id":42})", std::nullopt},
      {R"({"token_id":"42","key":"sk-a"})", std::nullopt},
      {R"({"token_id":1.5,"key":"sk-a"})", std::nullopt},
      {R"(["sk-a"])", std::nullopt},
      {"sk-plain", std::nullopt},
  };
  // The key is required. token_id may be absent or null, but when present it must be an integer,
  // so a string or 1.5 fails. Unknown fields are ignored, and an array or plain text is no record.
  for (const auto& c : cases) EXPECT_EQ(parse_cached_key(c.text), c.want) << c.text;
}

TEST(CachedKeyRecord, TooManyKeysMessage) {
  // The same hint sentence is appended after the site's text; in the second case a stray ASCII dot
  // before the closing full stop is dropped first.
  EXPECT_EQ(too_many_keys_message("已达到最大令牌数量。"),
            "已达到最大令牌数量。请在“API 密钥”页删除不再使用的密钥后重试。");
  EXPECT_EQ(too_many_keys_message("最大令牌数量 50.。"),
            "最大令牌数量 50。请在“API 密钥”页删除不再使用的密钥后重试。");
}

class LauncherKeyTest : public test::SiteServiceTest {
 protected:
  // Group "default" offers two models, which a reused key's probe is expected to list. Alice is
  // logged in and her session copied for the calls below.
  LauncherKeyTest() {
    tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5"});
    start();
    EXPECT_TRUE(login(*service, "alice", "pw-alice").ok());
    session = *service->session();
  }

  std::string secret_name(const std::string& group = "default") const {
    return cached_key_secret_name(site.origin(), kAliceId, group);
  }
  void cache(std::optional<std::int64_t> id, const std::string& key,
             const std::string& group = "default") {
    ASSERT_TRUE(secrets->set(secret_name(group), cached_key_json({id, key})).ok());
  }

  FakeTokens tokens{site};
  Session session;
};

TEST_F(LauncherKeyTest, CachedKeyReuseTable) {
  struct Case {
    const char* what;
    FakeTokens::Token token;
    bool reused;
  } cases[] = {
      {"usable", {.name = "x"}, true},
      {"any name is fine for a cached key", {.name = "my own"}, true},
      {"other group", {.name = "x", .group = "vip"}, false},
      {"disabled", {.name = "x", .status = 2}, false},
      {"expires now", {.name = "x", .expired_time = kNow}, false},
      {"expires a second later", {.name = "x", .expired_time = kNow + 1}, true},
      {"no quota left", {.name = "x", .remain_quota = 0, .unlimited_quota = false}, false},
      {"one unit left", {.name = "x", .remain_quota = 1, .unlimited_quota = false}, true},
      {"model limits", {.name = "x", .model_limits_enabled = true, .model_limits = "gpt-5"}, false},
      {"blank model limits",
       {.name = "x", .model_limits_enabled = true, .model_limits = " "},
       true},
      {"ip allow-list", {.name = "x", .allow_ips = "10.0.0.1"}, false},
  };
  // Each case starts from a site holding one token whose key is cached. That key is reused only if
  // its token is in the asked group, is not status 2, and expires strictly after now. It also
  // needs quota left or unlimited, no non-blank model limits and no IP allow-list. Otherwise a new
  // key is made, and either way the secret ends up holding the returned key.
  for (const auto& c : cases) {
    for (const auto& t : tokens.tokens()) tokens.remove(t.id);
    auto id = tokens.add(c.token);
    cache(id, "sk-key" + std::to_string(id));
    int creates = tokens.creates();
    auto r = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                            service->clock());
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->created, !c.reused) << c.what;
    EXPECT_EQ(r->probe.has_value(), c.reused) << c.what;
    EXPECT_EQ(tokens.creates(), creates + (c.reused ? 0 : 1)) << c.what;
    EXPECT_EQ(secrets->peek(secret_name()), cached_key_json(r->key)) << c.what;
    if (c.reused) {
      EXPECT_EQ(r->key, (CachedKey{id, "sk-key" + std::to_string(id)})) << c.what;
      EXPECT_EQ(r->probe->models, (std::vector<std::string>{"gpt-5", "claude-sonnet-4-5"}));
    }
  }
}

TEST_F(LauncherKeyTest, FindsTheLauncherTokenByName) {
  // No secret is cached, so a token is picked by name. The one named exactly kLauncherKeyRemark
  // wins over the others and is taken as it is, unprobed and not renamed.
  tokens.add({.id = 9, .name = "Qiro Codex"});
  tokens.add({.id = 5, .name = std::string(kLauncherKeyRemark)});
  tokens.add({.id = 12, .name = "my key"});
  auto r = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                          service->clock());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->created);
  EXPECT_FALSE(r->probe);
  EXPECT_EQ(r->key, (CachedKey{5, "sk-key5"}));
  EXPECT_EQ(tokens.renames(), 0);

  // An older name is taken (the highest id) and renamed on the site.
  tokens.remove(5);
  ASSERT_TRUE(secrets->remove(secret_name()).ok());
  // Token 9 is still present, yet id 10 is chosen.
  tokens.add({.id = 10, .name = "Qiro Codex · default"});
  r = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                     service->clock());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->key, (CachedKey{10, "sk-key10"}));
  EXPECT_EQ(tokens.renames(), 1);
  EXPECT_EQ(tokens.creates(), 0);
}

TEST_F(LauncherKeyTest, SecondRunReusesTheCreatedKey) {
  auto first = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                              service->clock());
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(first->created);
  auto created = tokens.tokens().at(0);
  EXPECT_EQ(created.name, kLauncherKeyRemark);
  EXPECT_TRUE(created.unlimited_quota);
  EXPECT_EQ(created.expired_time, -1);

  // The second run takes the cached key and probes it; across both runs the key text was fetched
  // from the site only once.
  auto second = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                               service->clock());
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_FALSE(second->created);
  EXPECT_TRUE(second->probe);
  EXPECT_EQ(second->key, first->key);
  EXPECT_EQ(tokens.creates(), 1);
  EXPECT_EQ(tokens.key_fetches(), 1);
}

TEST_F(LauncherKeyTest, CachedKeyProbeOutcomes) {
  auto id = tokens.add({.name = std::string(kLauncherKeyRemark)});
  // Rejected: forgotten, the token found again by name, no probe in the answer.
  cache(id, "sk-stale");
  auto r = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                          service->clock());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->probe);
  EXPECT_EQ(r->key.key, "sk-key" + std::to_string(id));

  // Balance and network troubles are the caller's: the secret stays.
  struct Case {
    Reply reply;
    std::string code;
  } cases[] = {
      {Reply::json(403, R"({"error":{"code":"insufficient_user_quota","message":"x"}})"),
       "balance"},
      {Reply::text(500, "<html>"), "server"},
  };
  // A 403 with insufficient_user_quota maps to code balance and an HTML 500 to server; each reply
  // is scripted for one models request only.
  for (auto& c : cases) {
    cache(id, "sk-key" + std::to_string(id));
    site.server().script_once("GET", "/v1/models", c.reply);
    auto failed = ensure_api_key(service->site_context(), session, "default",
                                 service->secret_store(), service->clock());
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_EQ(secrets->peek(secret_name()), cached_key_json({id, "sk-key" + std::to_string(id)}));
  }

  // The cached token was deleted on the site: a new key is made.
  tokens.remove(id);
  // With the cached token deleted and none left to find by name, a fresh key is created and no
  // probe result comes with it.
  r = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                     service->clock());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->created);
  EXPECT_FALSE(r->probe);
}

TEST_F(LauncherKeyTest, UnreadableRecordIsSkippedAndStoreErrorsStop) {
  // Text that is not a valid record counts as no cache, so a key is created rather than the call
  // failing.
  ASSERT_TRUE(secrets->set(secret_name(), "not json").ok());
  auto r = ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                          service->clock());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->created);

  // A failing secret read stops the call with io, and so does a failing write once no record is
  // cached.
  secrets->fail_get = true;
  EXPECT_EQ(ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                           service->clock())
                .error()
                .code,
            "io");
  secrets->fail_get = false;
  secrets->fail_set = true;
  ASSERT_TRUE(secrets->remove(secret_name()).ok());
  EXPECT_EQ(ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                           service->clock())
                .error()
                .code,
            "io");
}

TEST_F(LauncherKeyTest, CreationFailures) {
  // A too-many-keys refusal comes back as a server error with the hint appended, and any other
  // refusal text is passed through unchanged. A key that was submitted but then not found on the
  // site gives its own message. By the end no secret has been stored.
  tokens.refuse_next_create("已达到最大令牌数量。");
  EXPECT_EQ(ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                           service->clock())
                .error(),
            app_error("server", "已达到最大令牌数量。请在“API 密钥”页删除不再使用的密钥后重试。"));
  tokens.refuse_next_create("分组不存在");
  EXPECT_EQ(ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                           service->clock())
                .error(),
            app_error("server", "分组不存在"));

  tokens.hide_created(true);
  EXPECT_EQ(ensure_api_key(service->site_context(), session, "default", service->secret_store(),
                           service->clock())
                .error(),
            app_error("server",
                      "密钥已提交创建，但暂未在网站查询到。请稍后重试，或在“API 密钥”页查看。"));
  EXPECT_FALSE(secrets->peek(secret_name()));
}

TEST_F(LauncherKeyTest, VerifyRetriesOnlyInvalidKeys) {
  auto id = tokens.add({.name = "k"});
  const std::string key = "sk-key" + std::to_string(id);
  std::vector<std::chrono::milliseconds> waits;
  Sleeper sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };

  // Two rejections, then success: the waits double from 600 ms to 1200 ms before the third probe.
  tokens.reject_next_probes(2);
  auto ok = verify_api_key(service->site_context(), key, sleep);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{600ms, 1200ms}));

  waits.clear();
  // Three rejections use up all three tries, with two waits, and give key_invalid; six probes are
  // counted over both calls.
  tokens.reject_next_probes(3);
  EXPECT_EQ(verify_api_key(service->site_context(), key, sleep).error().code, "key_invalid");
  EXPECT_EQ(waits.size(), 2u);
  EXPECT_EQ(tokens.probes(), 6);

  waits.clear();
  // A 429 is not retried and maps to rate_limited.
  site.server().script_once("GET", "/v1/models", Reply::json(429, "{}"));
  EXPECT_EQ(verify_api_key(service->site_context(), key, sleep).error().code, "rate_limited");
  EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace qiro
