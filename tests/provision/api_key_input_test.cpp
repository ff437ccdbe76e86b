/*
 * Checks how a user's API key input is turned into the token settings sent to the site. It covers
 * normalising the IP allow list and model limits, the order and kinds of refusal in
 * validate_api_key_input, keeping the quota on update, batch creation with generated names and
 * partial failure, and reading the input from JSON. Sources fakes the site through callbacks for
 * the group list and site status, with a fixed clock. It counts group reads so a test can see
 * whether the site was asked at all.
 */
#include "provision/api_key_input.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <map>

namespace qiro {
namespace {

// A fixed "now" in seconds, so expiry cases can sit exactly at the 30-second boundary.
constexpr std::int64_t kNow = 1'700'000'000;

// get() captures this, so a Sources must outlive the KeyInputSources it hands out; changes to
// groups or status made after get() still reach later calls.
struct Sources {
  std::vector<std::string> groups{"default", "auto"};
  SiteStatus status{};
  int group_reads = 0;

  KeyInputSources get() {
    KeyInputSources s;
    s.group_names = [this]() -> Result<std::vector<std::string>> {
      ++group_reads;
      return groups;
    };
    s.site_status = [this] { return status; };
    s.now_secs = kNow;
    return s;
  }
};

// A valid baseline: the group is one that Sources offers, and unlimited means the amount is never
// converted.
ApiKeyInput input(std::string name = "脚本") {
  ApiKeyInput in;
  in.name = std::move(name);
  in.group = "default";
  in.unlimited = true;
  return in;
}

// An expired_time of -1 stands for no expiry in these tests, the value validation gives when no
// expiry is chosen.
Token token(std::string group, std::int64_t expired_time, std::int64_t remain_quota = 0,
            bool unlimited = true) {
  Token t;
  t.group = std::move(group);
  t.expired_time = expired_time;
  t.remain_quota = remain_quota;
  t.unlimited_quota = unlimited;
  return t;
}

TokenSettings named(std::string name, bool unlimited = false, std::int64_t quota = 0) {
  TokenSettings s;
  s.name = std::move(name);
  s.unlimited_quota = unlimited;
  s.remain_quota = quota;
  return s;
}

// Each "汉" is three bytes in UTF-8, so chinese(16) is 48 bytes and chinese(17) is 51, either side
// of the 50-byte name limit.
std::string chinese(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "汉";
  return s;
}

// Entries are split on whitespace, commas, semicolons and the full-width comma, and duplicates are
// dropped keeping first order. The result is joined with newlines. IPv4 with leading zeros, scope
// ids, brackets and host names are refused. Prefix lengths must fit the address family; "+8" is
// accepted and kept as written.
TEST(AllowIps, NormalisedOrRefused) {
  const std::string bad_addr = "formatting";
  struct Case {
    const char* text;
    const char* want;     // the normalised text, when accepted
    const char* message;  // the refusal, when refused
  } cases[] = {
      {"", "", nullptr},
      {" \n\t ", "", nullptr},
      {"10.0.0.1 10.0.0.1,10.0.0.2", "10.0.0.1\n10.0.0.2", nullptr},
      {"10.0.0.1\r\n10.0.0.2;10.0.0.3", "10.0.0.1\n10.0.0.2\n10.0.0.3", nullptr},
      // The full-width comma separates; the full-width semicolon does not.
      {"10.0.0.1,10.0.0.1，10.0.0.2", "10.0.0.1\n10.0.0.2", nullptr},
      {"10.0.0.1,10.0.0.1；10.0.0.2", nullptr, "IP 白名单里的“10.0.0.1；10.0.0.2”格式不正确。"},
      {"::1/128", "::1/128", nullptr},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", nullptr},
      {"2001:db8::/32;203.0.113.0/24", "2001:db8::/32\n203.0.113.0/24", nullptr},
      {"10.0.0.0/+8", "10.0.0.0/+8", nullptr},
      {"10.0.0.0/0", "10.0.0.0/0", nullptr},
      {"10.0.0.0/32", "10.0.0.0/32", nullptr},
      {"10.0.0.0/33", nullptr, "IP 白名单里的“10.0.0.0/33”网段写法不正确。"},
      {"::/129", nullptr, "IP 白名单里的“::/129”网段写法不正确。"},
      {"10.0.0.0/", nullptr, "IP 白名单里的“10.0.0.0/”网段写法不正确。"},
      {"10.0.0.0/+", nullptr, "IP 白名单里的“10.0.0.0/+”网段写法不正确。"},
      {"10.0.0.0/-8", nullptr, "IP 白名单里的“10.0.0.0/-8”网段写法不正确。"},
      {"10.0.0.0/8/8", nullptr, "IP 白名单里的“10.0.0.0/8/8”网段写法不正确。"},
      {"10.0.0.0/99999999999999999999", nullptr,
       "IP 白名单里的“10.0.0.0/99999999999999999999”网段写法不正确。"},
      {"010.0.0.1", nullptr, "IP 白名单里的“010.0.0.1”格式不正确。"},
      {"256.0.0.1", nullptr, "IP 白名单里的“256.0.0.1”格式不正确。"},
      {"10.0.1", nullptr, "IP 白名单里的“10.0.1”格式不正确。"},
      {"fe80::1%1", nullptr, "IP 白名单里的“fe80::1%1”格式不正确。"},
      {"fe80::1%eth0/64", nullptr, "IP 白名单里的“fe80::1%eth0/64”格式不正确。"},
      {"[::1]", nullptr, "IP 白名单里的“[::1]”格式不正确。"},
      {"1::2::3", nullptr, "IP 白名单里的“1::2::3”格式不正确。"},
      {"12345::1", nullptr, "IP 白名单里的“12345::1”格式不正确。"},
      {"::ffff:010.0.0.1", nullptr, "IP 白名单里的“::ffff:010.0.0.1”格式不正确。"},
      {"example.com", nullptr, "IP 白名单里的“example.com”格式不正确。"},
      {"/8", nullptr, "IP 白名单里的“/8”格式不正确。"},
      // The piece is shown cut to 40 characters.
      {"1234567890123456789012345678901234567890abc", nullptr,
       "IP 白名单里的“1234567890123456789012345678901234567890”格式不正确。"},
  };
  for (const auto& c : cases) {
    auto r = normalize_allow_ips(c.text);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), app_error(code::kInvalidInput, c.message)) << c.text;
    }
  }
}

TEST(AllowIps, EmbeddedNulIsNoAddress) {
  // The explicit length 13 keeps the NUL and "junk" in the input instead of ending the literal
  // there.
  auto r = normalize_allow_ips(std::string("10.0.0.1\0junk", 13));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, code::kInvalidInput);
}

TEST(AllowIps, AtMostOneHundredDistinctEntries) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "10.0.0." + std::to_string(i) + "\n";
  text += "10.0.0.0\n";  // a repeat does not count
  ASSERT_TRUE(normalize_allow_ips(text).ok());
  text += "10.0.1.1";
  EXPECT_EQ(normalize_allow_ips(text).error(),
            app_error(code::kInvalidInput, "IP 白名单最多 100 条。"));
}

// Names are trimmed, blanks and repeats dropped, and the first order kept. A space, comma,
// non-ASCII text, DEL or more than 120 bytes makes a name unreadable. The 300 limit counts
// distinct names only.
TEST(ModelLimits, TrimmedDedupedAndChecked) {
  auto ok = normalize_model_limits({" gpt-5 ", "", "  ", "gpt-5", "claude-x"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"gpt-5", "claude-x"}));
  for (const std::string& bad : std::vector<std::string>{
           "gpt 5", "a,b", "模型", std::string(121, 'm'), std::string("a\x7f")}) {
    auto r = normalize_model_limits({bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "模型限制里有无法识别的模型名称。") << bad;
  }
  EXPECT_TRUE(normalize_model_limits({std::string(120, 'm')}).ok());
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("m" + std::to_string(i));
  EXPECT_TRUE(normalize_model_limits(many).ok());
  many.push_back("m0");  // a repeat does not count
  EXPECT_TRUE(normalize_model_limits(many).ok());
  many.push_back("m300");
  EXPECT_EQ(normalize_model_limits(many).error().message, "模型限制最多 300 个。");
}

// Every refusal here comes from the name, and group_reads stays 0, so a bad name never costs a
// round trip to the site. A tab or a C1 control (U+0085, bytes C2 85) gets the same message as an
// over-long name.
TEST(ValidateKeyInput, RefusalsInOrder) {
  struct Case {
    const char* what;
    ApiKeyInput in;
    std::string_view code;
    const char* message;
  } cases[] = {
      {"blank name", input("   "), code::kInvalidInput, "请输入密钥名称。"},
      {"17 Chinese characters", input(chinese(17)), code::kInvalidInput,
       "名称过长（最多 16 个汉字或 50 个英文字符）。"},
      {"a tab inside", input("abcd\tefghi"), code::kInvalidInput,
       "名称过长（最多 16 个汉字或 50 个英文字符）。"},
      {"a C1 control inside",
       input("ab\xC2\x85"
             "cd"),
       code::kInvalidInput, "名称过长（最多 16 个汉字或 50 个英文字符）。"},
  };
  for (const auto& c : cases) {
    Sources s;
    auto r = validate_api_key_input(c.in, nullptr, s.get());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), app_error(c.code, c.message)) << c.what;
    EXPECT_EQ(s.group_reads, 0) << c.what << ": the name is checked before the site is asked";
  }
}

// The name is trimmed before it is measured: the tab and space around 48 bytes of Chinese do not
// push it past 50 bytes.
TEST(ValidateKeyInput, NameTrimmedAndMeasuredInBytes) {
  Sources s;
  auto r = validate_api_key_input(input("\t" + chinese(16) + " "), nullptr, s.get());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->name, chinese(16));
  EXPECT_TRUE(validate_api_key_input(input(std::string(50, 'a')), nullptr, s.get()).ok());
  EXPECT_FALSE(validate_api_key_input(input(std::string(51, 'a')), nullptr, s.get()).ok());
}

// The group must be in the site's list, compared byte for byte, or equal the group of the key
// being edited. A failure reading the list is passed through with its own code.
TEST(ValidateKeyInput, GroupMustBeOfferedOrTheKeysOwn) {
  Sources s;
  ApiKeyInput in = input();
  in.group = "retired";
  auto r = validate_api_key_input(in, nullptr, s.get());
  EXPECT_EQ(r.error(), app_error(code::kNotFound, "所选分组当前不可用，请重新选择。"));
  Token own = token("retired", -1);
  EXPECT_TRUE(validate_api_key_input(in, &own, s.get()).ok());
  Token other = token("default", -1);
  EXPECT_FALSE(validate_api_key_input(in, &other, s.get()).ok());
  in.group = "Default";  // byte for byte
  EXPECT_FALSE(validate_api_key_input(in, nullptr, s.get()).ok());

  Sources failing;
  auto src = failing.get();
  src.group_names = []() -> Result<std::vector<std::string>> {
    return app_error(code::kNetwork, "连不上");
  };
  EXPECT_EQ(validate_api_key_input(input(), nullptr, src).error().code, code::kNetwork);
}

// A chosen expiry must be more than 30 seconds after now: kNow + 30 is refused, kNow + 31
// accepted. A past time passes only when it equals the edited key's current expiry, so an expiry
// left unchanged is accepted. An explicit -1 counts as a time in the past; only no value maps to
// -1.
TEST(ValidateKeyInput, ExpiryMustLieAheadUnlessUnchanged) {
  Sources s;
  struct Case {
    std::optional<std::int64_t> at;
    const Token* existing;
    bool ok;
  };
  Token past = token("default", kNow - 3600);
  Case cases[] = {
      {std::nullopt, nullptr, true}, {kNow + 30, nullptr, false}, {kNow + 31, nullptr, true},
      {kNow - 3600, nullptr, false}, {kNow - 3600, &past, true},  {kNow - 3599, &past, false},
      {-1, nullptr, false},
  };
  for (const auto& c : cases) {
    ApiKeyInput in = input();
    in.expires_at = c.at;
    auto r = validate_api_key_input(in, c.existing, s.get());
    EXPECT_EQ(r.ok(), c.ok) << c.at.value_or(0);
    if (r.ok()) {
      EXPECT_EQ(r->expired_time, c.at.value_or(-1));
    } else {
      EXPECT_EQ(r.error().message, "过期时间需晚于当前时间。");
    }
  }
}

// The amount is turned into quota by dividing by the exchange rate and multiplying by quota per
// unit. For CNY, 72 / 7.2 * 500000 gives 5,000,000; for USD, 1.5 * 500000 gives 750,000. TOKENS
// rounds the amount to the nearest whole number. Amounts above 1e9, negative, infinite or NaN are
// refused. Unlimited ignores the amount and stores quota 0.
TEST(ValidateKeyInput, AmountBecomesQuota) {
  auto status = [](std::string type, double usd = 1, double per_unit = 500000) {
    SiteStatus st;
    st.quota_display_type = std::move(type);
    st.usd_exchange_rate = usd;
    st.quota_per_unit = per_unit;
    return st;
  };
  struct Case {
    SiteStatus st;
    bool unlimited;
    double amount;
    std::optional<std::int64_t> quota;  // nothing: refused
  } cases[] = {
      {status("CNY", 7.2), false, 72, 5'000'000},
      {status("TOKENS"), false, 1500.4, 1500},
      {status("TOKENS"), false, 1500.5, 1501},
      {status("USD"), false, 1.5, 750'000},
      {status("USD"), false, 1e9, 500'000'000'000'000},
      {status("USD"), false, 1e9 + 1, std::nullopt},
      {status("USD"), false, -0.01, std::nullopt},
      {status("USD"), false, std::numeric_limits<double>::infinity(), std::nullopt},
      {status("USD"), false, std::nan(""), std::nullopt},
      // Does not fit a signed 64-bit quota: refused, never cast.
      {status("USD", 1, 1e12), false, 1e9, std::nullopt},
      {status("USD"), true, -5, 0},
  };
  for (const auto& c : cases) {
    Sources s;
    s.status = c.st;
    ApiKeyInput in = input();
    in.unlimited = c.unlimited;
    in.amount = c.amount;
    auto r = validate_api_key_input(in, nullptr, s.get());
    if (c.quota) {
      ASSERT_TRUE(r.ok()) << c.amount << ": " << r.error().message;
      EXPECT_EQ(r->remain_quota, *c.quota) << c.amount;
      EXPECT_EQ(r->unlimited_quota, c.unlimited);
    } else {
      ASSERT_FALSE(r.ok()) << c.amount;
      EXPECT_EQ(r.error(), app_error(code::kInvalidInput, "请输入正确的额度。")) << c.amount;
    }
  }
}

TEST(ValidateKeyInput, FieldsOfASoundInput) {
  Sources s;
  ApiKeyInput in = input(" 脚本 ");
  in.group = "auto";
  in.model_limits = {"gpt-5", "gpt-5", " "};
  in.allow_ips = "10.0.0.1，10.0.0.2";
  in.cross_group_retry = true;
  auto r = validate_api_key_input(in, nullptr, s.get());
  ASSERT_TRUE(r.ok()) << r.error().message;
  // token_body writes members in this order. The repeated and blank model names collapse to
  // "gpt-5" with model_limits_enabled set, and the full-width comma in the IP list becomes a
  // newline.
  EXPECT_EQ(to_json(token_body(*r)),
            R"({"name":"脚本","unlimited_quota":true,"remain_quota":0,"expired_time":-1,)"
            R"("group":"auto","model_limits_enabled":true,"model_limits":"gpt-5",)"
            R"("allow_ips":"10.0.0.1\n10.0.0.2","cross_group_retry":true})");
  in.model_limits = {"bad id"};
  EXPECT_EQ(validate_api_key_input(in, nullptr, s.get()).error().message,
            "模型限制里有无法识别的模型名称。");
}

// When the amount equals the edited key's current amount, the exact quota is kept, so that
// 1,234,567 is not rounded to 1,235,000; this holds only while the key is limited. A changed
// amount, or a key that was unlimited, takes the quota from fields. A negative quota of -10 is not
// carried over for amount 0.
TEST(UpdateQuota, UnchangedAmountKeepsTheExactQuota) {
  SiteStatus usd;
  Token t = token("default", -1, 1'234'567, false);  // shown as $2.47
  TokenSettings fields = named("k", false, 1'235'000);
  EXPECT_EQ(quota_for_update(fields, 2.47, t, usd), 1'234'567);
  EXPECT_EQ(quota_for_update(fields, 2.48, t, usd), 1'235'000);
  t.unlimited_quota = true;
  EXPECT_EQ(quota_for_update(fields, 2.47, t, usd), 1'235'000);
  t = token("default", -1, -10, false);
  fields.remain_quota = 0;
  EXPECT_EQ(quota_for_update(fields, 0, t, usd), 0);
}

// The first key gets the name as given. Each later key gets "-" plus six letters chosen through
// pick, with the name cut at a whole UTF-8 character so the total stays within 50 bytes. 50 - 7 =
// 43 bytes of room holds 14 three-byte characters, which is 42 bytes. The counting pick yields
// "abcdef" and then "ghijkl".
TEST(KeyBatch, NamesAndCount) {
  std::vector<std::string> names;
  auto create = [&](const TokenSettings& one) -> Status {
    names.push_back(one.name);
    return {};
  };
  std::size_t next = 0;
  auto pick = [&](std::size_t n) { return next++ % n; };
  TokenSettings fields = named(chinese(16));  // 48 bytes
  auto r = create_key_batch(fields, 3, create, pick);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 3u);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], chinese(16));
  EXPECT_EQ(names[1], chinese(14) + "-abcdef");  // cut to 42 bytes: a whole character fits no more
  EXPECT_EQ(names[2], chinese(14) + "-ghijkl");
  for (const auto& n : names) EXPECT_LE(n.size(), 50u);

  names.clear();
  // No count means a single key; the count must lie between 1 and 20.
  EXPECT_EQ(*create_key_batch(fields, std::nullopt, create, pick), 1u);
  EXPECT_EQ(names.size(), 1u);
  for (std::uint32_t n : {0u, 21u}) {
    auto bad = create_key_batch(fields, n, create, pick);
    EXPECT_EQ(bad.error(), app_error(code::kInvalidInput, "一次最多创建 20 个。"));
  }
}

// The 11th create fails. The error keeps the site's code, its message is prefixed with the 10
// already made, and no further creates are attempted.
TEST(KeyBatch, FailureInTheMiddleSaysHowManyWereMade) {
  int calls = 0;
  auto create = [&](const TokenSettings&) -> Status {
    if (++calls == 11) return app_error(code::kServer, "令牌数量已达上限");
    return {};
  };
  auto r = create_key_batch(named("k"), 20, create, [](std::size_t) { return 0; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kServer, "已创建 10 个，其余未创建：令牌数量已达上限"));
  EXPECT_EQ(calls, 11);

  // Starting the counter at 10 makes the very first create fail, and then the site's error comes
  // back unchanged, with no prefix.
  calls = 10;  // the first one fails: the error itself
  r = create_key_batch(named("k"), 5, create, [](std::size_t) { return 0; });
  EXPECT_EQ(r.error(), app_error(code::kServer, "令牌数量已达上限"));
}

// Members are camelCase. expiresAt and count may be null or absent, leaving them empty, and a
// missing amount reads as 0. A missing name, wrong types, a negative or over-32-bit count, a
// fractional expiresAt or a non-object all give one message. That message names the argument and
// the command passed in.
TEST(KeyInputJson, MembersAndTypes) {
  auto parse = [](std::string_view text) {
    return read_api_key_input(*parse_json(text), "api_key_create");
  };
  auto full = parse(R"({"name":"n","group":"g","expiresAt":1800000000,"unlimited":false,
      "amount":2.5,"modelLimits":["a"],"allowIps":"10.0.0.1","crossGroupRetry":true,"count":3})");
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->expires_at, 1'800'000'000);
  EXPECT_EQ(full->amount, 2.5);
  EXPECT_EQ(full->count, 3u);
  auto least = parse(R"({"name":"n","group":"g","unlimited":true,"expiresAt":null,"count":null})");
  ASSERT_TRUE(least.ok());
  EXPECT_FALSE(least->expires_at);
  EXPECT_FALSE(least->count);
  EXPECT_EQ(least->amount, 0);
  for (const char* bad :
       {R"({"group":"g","unlimited":true})", R"({"name":"n","group":"g","unlimited":"yes"})",
        R"({"name":"n","group":"g","unlimited":true,"amount":"1"})",
        R"({"name":"n","group":"g","unlimited":true,"modelLimits":[1]})",
        R"({"name":"n","group":"g","unlimited":true,"count":-1})",
        R"({"name":"n","group":"g","unlimited":true,"count":4294967296})",
        R"({"name":"n","group":"g","unlimited":true,"expiresAt":1.5})", R"([])"}) {
    auto r = parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "invalid args `input` for command `api_key_create`: invalid type");
  }
}

}  // namespace
}  // namespace qiro
