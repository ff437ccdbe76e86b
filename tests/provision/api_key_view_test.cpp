/*
 * Checks how a site token is turned into the row shown to the user. This covers the derived
 * status, the masked key hint, whether the masked key matches the configured key, and the row
 * record with its money text and trimmed lists. kNow fixes the clock, and token() builds a token
 * from status, expiry, remaining quota and the unlimited flag.
 */
#include "provision/api_key_view.h"

#include "base/json.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

Token token(std::int64_t status, std::int64_t expired_time, std::int64_t remain_quota,
            bool unlimited) {
  Token t;
  t.status = status;
  t.expired_time = expired_time;
  t.remain_quota = remain_quota;
  t.unlimited_quota = unlimited;
  return t;
}

// Site status 2 wins over everything, and 3 and 4 map straight to expired and exhausted. Otherwise
// an expiry at or before now means expired, with -1 meaning none. A limited key with quota of 0 or
// less is exhausted, while an unlimited one ignores its quota. An unknown status such as 9 falls
// through to these rules.
TEST(ApiKeyStatus, FirstMatchingRuleWins) {
  struct Case {
    const char* what;
    Token token;
    const char* want;
  } cases[] = {
      {"unlimited with no quota left", token(1, -1, 0, true), "enabled"},
      {"limited with no quota left", token(1, -1, 0, false), "exhausted"},
      {"limited with one unit", token(1, -1, 1, false), "enabled"},
      {"negative quota", token(1, -1, -500, false), "exhausted"},
      {"expires now", token(1, kNow, 9, false), "expired"},
      {"expires a second later", token(1, kNow + 1, 9, false), "enabled"},
      {"disabled beats a past expiry", token(2, 5, 9, false), "disabled"},
      {"site says expired", token(3, -1, 0, true), "expired"},
      {"site says exhausted", token(4, -1, 0, true), "exhausted"},
      {"unknown site status read by the rules", token(9, -1, 0, true), "enabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_key_status(c.token, kNow), c.want) << c.what;
}

// The hint is "sk-", the text before the first '*', an ellipsis, and the text after the last '*';
// with no '*' the whole text is both head and tail. Bidirectional formatting characters are
// removed before splitting.
TEST(ApiKeyHint, HeadAndTailOfTheMask) {
  EXPECT_EQ(api_key_hint(""), "sk-…");
  EXPECT_EQ(api_key_hint("abcd**********wxyz"), "sk-abcd…wxyz");
  EXPECT_EQ(api_key_hint("ab*cd*ef"), "sk-ab…ef");
  EXPECT_EQ(api_key_hint("plain"), "sk-plain…plain");
  // The site's text is shown without bidirectional formatting characters, and cut after.
  EXPECT_EQ(api_key_hint("abcd**********wx\u202Eyz"), "sk-abcd…wxyz");
  EXPECT_EQ(api_key_hint("\u2066ab\u2069cd*\u202E*wxyz"), "sk-abcd…wxyz");
  EXPECT_EQ(api_key_hint("\u200F\u061C"), "sk-…");
}

// One "sk-" prefix is stripped from the configured key before comparing, as the last case shows.
// The mask needs a four-character head and tail around at least one '*'. Head and tail may meet
// with nothing between them, but they may not overlap.
TEST(ApiKeyInUse, MaskMatchesTheConfiguredKey) {
  struct Case {
    const char* masked;
    std::optional<std::string> configured;
    bool want;
  } cases[] = {
      {"abcd****wxyz", "sk-abcdMIDDLEwxyz", true},
      {"abcd****wxyz", "abcdMIDDLEwxyz", true},
      {"abcd****wxyz", "sk-abcdwxyz", true},
      {"abcd****wxyz", "sk-abcdwxy", false},
      {"abc****wxyz", "sk-abcMIDDLEwxyz", false},
      {"abcd****xyz", "sk-abcdMIDDLExyz", false},
      {"abcd****wxyz", "sk-abceMIDDLEwxyz", false},
      {"abcdwxyz", "sk-abcdwxyz", false},
      {"", "sk-abcdwxyz", false},
      {"abcd****wxyz", std::nullopt, false},
      {"sk-a****wxyz", "sk-sk-aMIDwxyz", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_key_in_use(c.masked, c.configured), c.want)
        << c.masked << " vs " << c.configured.value_or("(none)");
  }
}

TEST(ApiKeyView, RowRecord) {
  Token t = token(1, -1, -500, false);
  t.id = 42;
  t.name = std::string(70, 'n');
  t.group = "vip";
  t.used_quota = 1'250'000;
  t.created_time = 100;
  t.accessed_time = 100;
  t.key = "abcd****wxyz";
  t.model_limits_enabled = true;
  t.model_limits = "gpt-5, ,claude-x,";
  t.allow_ips = "  10.0.0.1\n";
  // The name is cut to 60 characters while fullName keeps all 70. A negative quota shows as
  // "$0.00" and amount 0. Used 1,250,000 shows as "$2.50" under a default SiteStatus. lastUsedAt
  // is 0 when the key was last used at its creation time, and expiresAt is null for -1. Model
  // limits are split on commas with blanks dropped, and the IP list is trimmed.
  auto row =
      record_json(api_key_view(t, SiteStatus{}, kNow, std::string("sk-abcdMIDwxyz"))).as_object();
  EXPECT_EQ(to_json(row),
            R"({"id":42,"name":")" + std::string(60, 'n') +
                R"(","group":"vip","hint":"sk-abcd…wxyz","status":"exhausted","unlimited":false,)"
                R"("remaining":"$0.00","used":"$2.50","createdAt":100,"lastUsedAt":0,)"
                R"("expiresAt":null,"own":false,"inUse":true,"restricted":true,"amount":0,)"
                R"("modelLimits":["gpt-5","claude-x"],"allowIps":"10.0.0.1",)"
                R"("crossGroupRetry":false,"fullName":")" +
                std::string(70, 'n') + R"("})");

  t.model_limits_enabled = false;
  t.allow_ips = "";
  t.accessed_time = 101;
  t.expired_time = kNow + 60;
  t.remain_quota = 750'000;
  // With model limits disabled the list is empty even though text remains. A later access time is
  // reported as is, and 750,000 shows as "$1.50", amount 1.5. No limits and no IPs means not
  // restricted, and with no configured key inUse is false.
  row = record_json(api_key_view(t, SiteStatus{}, kNow, std::nullopt)).as_object();
  EXPECT_EQ(to_json(row["modelLimits"]), "[]");
  EXPECT_EQ(row["lastUsedAt"].as_int64(), 101);
  EXPECT_EQ(row["expiresAt"].as_int64(), kNow + 60);
  EXPECT_EQ(row["remaining"].as_string(), "$1.50");
  EXPECT_DOUBLE_EQ(row["amount"].as_double(), 1.5);
  EXPECT_FALSE(row["inUse"].as_bool());
  EXPECT_FALSE(row["restricted"].as_bool());
}

TEST(ApiKeyView, OwnMarksTheLauncherNames) {
  Token t = token(1, -1, 0, true);
  // Only a name equal to kLauncherKeyRemark marks the key as the launcher's own.
  t.name = std::string(kLauncherKeyRemark);
  t.group = "default";
  EXPECT_TRUE(api_key_view(t, SiteStatus{}, kNow, std::nullopt).own);
  t.name = "mine";
  EXPECT_FALSE(api_key_view(t, SiteStatus{}, kNow, std::nullopt).own);
}

}  // namespace
}  // namespace qiro
