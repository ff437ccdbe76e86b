/*
 * Tests the id classification that the other model modules build on: text or not, Claude, OpenAI,
 * vendor label, and the ModelFamilyKey that orders ids. It also covers tier words, price keys and
 * the pickers that choose default models. The classification table checks every key field per id:
 * class, prefix, line word, tier rank, packed version and extra flag. The ordering tests build a
 * ModelOrderContext from ids, optional price keys and a claude_first flag. They then map the index
 * order from sorted_model_order back to ids.
 */
#include "models/model_class.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qiro {
namespace {

// klass runs 0 for GPT ids, 1 Claude, 2 Gemini, 3 Grok, 4 for ids starting with deepseek, 5 for
// the rest, as the rows show. Rank is 1 for mini or flash, 3 for pro, plus or opus, and 2
// otherwise.
struct ClassCase {
  std::string id;
  bool text;
  bool claude;
  bool openai;
  std::string vendor;
  int klass;
  std::string prefix;
  std::string line_word;
  int rank;
  std::uint32_t version;
  bool extra;
};

TEST(ModelClassification, IdTable) {
  // version is major × 1000 + minor: claude-3-5-sonnet gives 3005 and gemini-2.5-flash 2005.
  // 12345.6789 caps at 9999 and 999, giving 9999999. A major run too long for 64 bits zeroes the
  // version, while an overlong minor just reads as 0, so gpt-5.999… gives 5000. The compact stamp
  // after claude-opus-4-1 is neither minor nor extra.
  const std::vector<ClassCase> cases = {
      {"  Claude-Sonnet-4  ", true, true, false, "Claude", 1, "claude", "sonnet", 2, 4000, false},
      {"my-claude-x", true, false, false, "其他", 5, "my", "claude", 2, 0, true},
      {"gpt-4o-realtime-preview", false, false, true, "GPT", 0, "gpt", "realtime", 2, 4000, true},
      {"text-embedding-3-large", false, false, false, "其他", 5, "text", "embedding-large", 2, 3000,
       false},
      {"gpt-image-1", false, false, true, "GPT", 0, "gpt", "image", 2, 1000, false},
      {"gpt-5-search-api", false, false, true, "GPT", 0, "gpt", "api", 2, 5000, true},
      {"GPT-5", true, false, true, "GPT", 0, "gpt", "", 2, 5000, false},
      {"   ", false, false, false, "其他", 5, "", "", 2, 0, false},
      {"o1-pro", true, false, false, "GPT", 0, "o", "pro", 3, 1000, false},
      {"o3-mini", true, false, true, "GPT", 0, "o", "mini", 1, 3000, false},
      {"qwen3-coder-plus", true, false, false, "通义千问", 5, "qwen", "plus", 3, 3000, true},
      {"deepseek-r1", true, false, false, "DeepSeek", 4, "deepseek", "", 2, 1000, false},
      {"deepseekv3", true, false, false, "其他", 4, "deepseekv", "", 2, 3000, false},
      {"claude-opus-4-1-20250805", true, true, false, "Claude", 1, "claude", "opus", 3, 4001,
       false},
      {"claude-3-5-sonnet", true, true, false, "Claude", 1, "claude", "sonnet", 2, 3005, false},
      {"gpt-5-codex", true, false, true, "GPT", 0, "gpt", "codex", 2, 5000, false},
      {"gpt-5-thinking", true, false, true, "GPT", 0, "gpt", "", 2, 5000, true},
      {"gpt-4.1-mini-2025-04-14", true, false, true, "GPT", 0, "gpt", "mini", 1, 4001, true},
      {"gpt-5.1-terra-mini", true, false, true, "GPT", 0, "gpt", "terra", 2, 5001, true},
      {"gemini-2.5-flash", true, false, false, "Gemini", 2, "gemini", "flash", 1, 2005, false},
      // "fast" is a modifier, so it never names the tier of a family key.
      {"grok-4-fast", true, false, false, "Grok", 3, "grok", "", 2, 4000, true},
      {"chatgpt-4o-latest", true, false, false, "GPT", 0, "chatgpt", "", 2, 4000, true},
      {"codex-mini-latest", true, false, true, "GPT", 0, "codex", "mini", 1, 0, true},
      {"x", true, false, false, "其他", 5, "x", "", 2, 0, false},
      // Version parts past their caps are capped; digit runs too long for 64 bits are no
      // number at all.
      {"gpt-12345.6789", true, false, true, "GPT", 0, "gpt", "", 2, 9999999, false},
      {"gpt-99999999999999999999999.5", true, false, true, "GPT", 0, "gpt", "", 2, 0, false},
      {"m99999999999999999999999-pro", true, false, false, "其他", 5, "m", "pro", 3, 0, false},
      {"gpt-5.99999999999999999999999", true, false, true, "GPT", 0, "gpt", "", 2, 5000, false},
      {"x-1-99999999999999999999999", true, false, false, "其他", 5, "x", "", 2, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_text_model(c.id), c.text);
    EXPECT_EQ(is_claude_model(c.id), c.claude);
    EXPECT_EQ(is_openai_model_id(c.id), c.openai);
    // For every row, a native GPT model is exactly an OpenAI id that is also a text model.
    EXPECT_EQ(is_native_gpt_model(c.id), c.openai && c.text);
    EXPECT_EQ(model_vendor_label(c.id), c.vendor);
    ModelFamilyKey k = model_family_key(c.id, false);
    EXPECT_EQ(k.klass, c.klass);
    EXPECT_EQ(k.prefix, c.prefix);
    EXPECT_EQ(k.line_word, c.line_word);
    EXPECT_EQ(k.tier_rank, c.rank);
    EXPECT_EQ(k.version, c.version);
    EXPECT_EQ(k.extra, c.extra);
  }
}

TEST(ModelClassification, ClaudeFirstSwapsTheTwoLeadingClasses) {
  // Only classes 0 and 1 trade places; Grok keeps 3.
  EXPECT_EQ(model_family_key("claude-sonnet-4", true).klass, 0);
  EXPECT_EQ(model_family_key("gpt-5", true).klass, 1);
  EXPECT_EQ(model_family_key("o1", true).klass, 1);
  EXPECT_EQ(model_family_key("grok-4", true).klass, 3);
}

TEST(ModelClassification, VendorLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"GLM-4.5", "GLM"},
                                                                  {"qwq-32b", "通义千问"},
                                                                  {"moonshot-v1-8k", "Kimi"},
                                                                  {"kimi-k2", "Kimi"},
                                                                  {"abab6.5s-chat", "MiniMax"},
                                                                  {"MiniMax-M1", "MiniMax"},
                                                                  {"doubao-seed-1.6", "豆包"},
                                                                  {"seed-oss", "豆包"},
                                                                  {"gemma-3", "Gemini"},
                                                                  {"ERNIE-4.0", "文心"},
                                                                  {"hunyuan-t1", "混元"},
                                                                  {"o4-mini", "GPT"},
                                                                  {"glmx", "其他"},
                                                                  {"", "其他"}};
  for (const auto& [id, label] : cases) EXPECT_EQ(model_vendor_label(id), label) << id;
}

TEST(ModelClassification, NonTextWordsMatchAnywhereInTheLowerCasedId) {
  for (std::string id : {"sora-2", "tts-1-hd", "whisper-1", "Kling-v1", "my-ASR", "omni-moderation",
                         "gpt-5-compact", "Stable-Diffusion-xl", "veo3", "nano-banana"}) {
    EXPECT_FALSE(is_text_model(id)) << id;
  }
  EXPECT_FALSE(is_text_model("gpt-5-compactor"));  // "-compact" is a plain substring
  // Surrounding blanks do not stop an id from counting as text.
  EXPECT_TRUE(is_text_model(" gpt-5 "));
}

TEST(ModelClassification, TierWordsAndCatalogTiers) {
  EXPECT_EQ(tier_rank("astra"), 4);
  EXPECT_EQ(tier_rank("plus"), 3);
  EXPECT_EQ(tier_rank("terra"), 2);
  EXPECT_EQ(tier_rank("fast"), 1);
  EXPECT_EQ(tier_rank("Pro"), std::nullopt);  // exact, lower-case match only
  EXPECT_EQ(tier_rank("coder"), std::nullopt);

  // model_tier splits on "-", "_" and ".". It matches whole words only, so "solar" is no "sol",
  // and lower-cases before matching, as gpt-5_SOL shows.
  EXPECT_EQ(model_tier("gpt-5.1-terra-mini"), "terra");
  EXPECT_EQ(model_tier("gpt-5_SOL"), "sol");
  EXPECT_EQ(model_tier("luna.astra"), "astra");  // catalog order, not id order
  EXPECT_EQ(model_tier("gpt-5-solar"), std::nullopt);
  EXPECT_EQ(model_tier("gpt/sol"), std::nullopt);  // "/" does not split here
}

std::vector<std::string> ordered(const std::vector<std::string>& ids,
                                 const std::vector<std::uint64_t>& keys = {},
                                 bool claude_first = false) {
  // An empty key list means no price information, and claude_first is off unless asked for.
  ModelOrderContext ctx(ids, keys, claude_first);
  std::vector<std::string> out;
  for (std::size_t i : sorted_model_order(ctx)) out.push_back(ids[i]);
  return out;
}

TEST(ModelOrder, Lists) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // In class 5, al-3 precedes alpha-2 because "al" is a proper prefix of "alpha". The two gpt-4.1
  // pairs show the sort is stable.
  const std::vector<Case> cases = {
      // Newest family first, the stronger tier first among current ids; older versions by age.
      {{"gpt-4o", "gpt-4.1", "gpt-5-mini", "gpt-5"}, {"gpt-5", "gpt-5-mini", "gpt-4.1", "gpt-4o"}},
      // A variant of a current line is not current and follows every current GPT model.
      {{"claude-sonnet-4-5", "gpt-5-thinking", "o3", "gpt-5"},
       {"gpt-5", "gpt-5-thinking", "o3", "claude-sonnet-4-5"}},
      // Class 5 groups by prefix, a proper prefix first.
      {{"zeta-1", "alpha-2", "al-3", "deepseek-r1", "grok-4", "gemini-2.5-pro"},
       {"gemini-2.5-pro", "grok-4", "deepseek-r1", "al-3", "alpha-2", "zeta-1"}},
      // Equal keys keep the input order.
      {{"gpt-4.1-20250414", "gpt-4.1"}, {"gpt-4.1-20250414", "gpt-4.1"}},
      {{"gpt-4.1", "gpt-4.1-20250414"}, {"gpt-4.1", "gpt-4.1-20250414"}},
      // A line of variants only: its newest variant is current.
      {{"grok-3-fast", "grok-4-fast"}, {"grok-4-fast", "grok-3-fast"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ordered(c.in), c.out);
}

TEST(ModelOrder, PriceKeyBreaksTiesTheMoreExpensiveFirst) {
  std::vector<std::string> ids = {"gpt-4.1", "gpt-4.1-20250414", "gpt-4.1-20250101"};
  // Keys line up with ids by index. A lower key means dearer, so 8.0 sorts first and the unpriced
  // stamp last.
  auto keys = std::vector<std::uint64_t>{price_key(1.0), price_key(8.0), price_key(std::nullopt)};
  EXPECT_EQ(ordered(ids, keys),
            (std::vector<std::string>{"gpt-4.1-20250414", "gpt-4.1", "gpt-4.1-20250101"}));
  EXPECT_EQ(ordered({"claude-sonnet-4", "gpt-5"}, {}, true),
            (std::vector<std::string>{"claude-sonnet-4", "gpt-5"}));
}

TEST(ModelOrder, PriceKeys) {
  // price_key is UINT64_MAX − 1 − price × 1,000,000, with the subtracted amount capped at 10^18.
  // Invalid prices take UINT64_MAX, so 0 and −0 still rank above no price, and 2.5 gives
  // UINT64_MAX − 1 − 2,500,000.
  EXPECT_EQ(price_key(std::nullopt), UINT64_MAX);
  EXPECT_EQ(price_key(-1.0), UINT64_MAX);
  EXPECT_EQ(price_key(std::numeric_limits<double>::infinity()), UINT64_MAX);
  EXPECT_EQ(price_key(std::numeric_limits<double>::quiet_NaN()), UINT64_MAX);
  EXPECT_EQ(price_key(0.0), UINT64_MAX - 1);
  EXPECT_EQ(price_key(-0.0), UINT64_MAX - 1);
  EXPECT_EQ(price_key(2.5), UINT64_MAX - 1 - 2'500'000);
  EXPECT_EQ(price_key(1e300), UINT64_MAX - 1 - 1'000'000'000'000'000ULL);
}

TEST(ModelPickers, DefaultTierModel) {
  using V = std::vector<std::string>;
  // gpt-5.1-sol beats gpt-5-sol on version. gpt-5-terra beats the newer gpt-9 because it carries a
  // tier word. 5.10 beats 5.9 numerically, and an overflowing major reads as version 0, so
  // gpt-2-sol wins.
  EXPECT_EQ(pick_default_tier_model(V{"gpt-5-sol", "gpt-5.1-sol", "gpt-5-terra"}), "gpt-5.1-sol");
  EXPECT_EQ(pick_default_tier_model(V{"gpt-5-terra", "gpt-4-terra", "gpt-9"}), "gpt-5-terra");
  EXPECT_EQ(pick_default_tier_model(V{"gpt-5-sol-a", "gpt-5-sol-b"}), "gpt-5-sol-b");
  EXPECT_EQ(pick_default_tier_model(V{"gpt-5.10-sol", "gpt-5.9-sol"}), "gpt-5.10-sol");
  EXPECT_EQ(pick_default_tier_model(V{"gpt-99999999999999999999-sol", "gpt-2-sol"}), "gpt-2-sol");
  EXPECT_EQ(pick_default_tier_model(V{"gpt-5", "o3"}), "gpt-5");
  EXPECT_EQ(pick_default_tier_model(V{}), std::nullopt);
}

TEST(ModelPickers, ClaudeDefault) {
  using V = std::vector<std::string>;
  // Sonnet is preferred over opus. The plain id beats its -thinking twin, the dashed 4-5 beats the
  // dotted 4.5, and an unstamped id beats its stamped twin.
  EXPECT_EQ(pick_claude_default(V{"claude-opus-4-1", "claude-sonnet-4-5", "claude-sonnet-4"}),
            "claude-sonnet-4-5");
  EXPECT_EQ(pick_claude_default(V{"claude-sonnet-4-5", "claude-sonnet-4-5-thinking"}),
            "claude-sonnet-4-5");
  EXPECT_EQ(pick_claude_default(V{"claude-sonnet-4.5", "claude-sonnet-4-5"}), "claude-sonnet-4-5");
  EXPECT_EQ(pick_claude_default(V{"claude-opus-4-1", "claude-opus-4"}), "claude-opus-4-1");
  // Date stamps are not minor versions.
  EXPECT_EQ(pick_claude_default(V{"claude-sonnet-4-5-20250929", "claude-sonnet-4-20250514"}),
            "claude-sonnet-4-5-20250929");
  EXPECT_EQ(pick_claude_default(V{"claude-sonnet-4-5-20250929", "claude-sonnet-4-5"}),
            "claude-sonnet-4-5");
  // claude-x has no tier word, so claude-haiku-3 is chosen.
  EXPECT_EQ(pick_claude_default(V{"claude-haiku-3", "claude-x"}), "claude-haiku-3");
  EXPECT_EQ(pick_claude_default(V{}), std::nullopt);
}

TEST(ModelPickers, OneDefaultPerVendor) {
  std::vector<std::string> ids = {"gpt-5-sol",         "claude-opus-4-1", "deepseek-r1",
                                  "claude-sonnet-4-5", "gpt-5.1-sol",     "deepseek-v3"};
  // One pick per vendor in GPT, Claude, DeepSeek order: gpt-5.1-sol over gpt-5-sol, and
  // deepseek-r1 over deepseek-v3.
  EXPECT_EQ(recommended_per_vendor(ids),
            (std::vector<std::string>{"gpt-5.1-sol", "claude-sonnet-4-5", "deepseek-r1"}));
  EXPECT_TRUE(recommended_per_vendor({}).empty());
}

TEST(ModelPickers, PreferenceRank) {
  std::vector<std::string> prefs = {"OpenAI", "Anthropic", "Google"};
  using V = std::vector<std::string>;
  // Each side ranks by its best-placed name in prefs, and names not in prefs rank after all listed
  // ones. {"x", "Anthropic"} ranks 1, which beats Google at 2; equal ranks, as in the last case,
  // give false.
  EXPECT_TRUE(preference_rank_less(prefs, V{"x", "Anthropic"}, V{"Google"}));
  EXPECT_FALSE(preference_rank_less(prefs, V{"Google"}, V{"Anthropic"}));
  EXPECT_TRUE(preference_rank_less(prefs, V{"Google"}, V{"Other"}));
  EXPECT_FALSE(preference_rank_less(prefs, V{"Other"}, V{"Google"}));
  EXPECT_FALSE(preference_rank_less(prefs, V{"Other"}, V{"More"}));
  EXPECT_FALSE(preference_rank_less(prefs, V{"openai"}, V{"More"}));  // byte for byte
  EXPECT_FALSE(preference_rank_less(prefs, V{"OpenAI"}, V{"OpenAI", "Google"}));
}

TEST(ModelPickers, Finders) {
  std::vector<std::string> ids = {"模型-1", "gpt-image-1", "claude-3-haiku", "gpt-5"};
  // first_text_model accepts the non-ASCII id, and first_ascii_text_model skips it and the image
  // model. An empty set in first_in_set accepts any id.
  EXPECT_EQ(first_text_model(ids), "模型-1");
  EXPECT_EQ(first_ascii_text_model(ids), "claude-3-haiku");
  EXPECT_EQ(first_claude_text_model(ids), "claude-3-haiku");
  EXPECT_EQ(first_claude_text_model({"gpt-5"}), std::nullopt);
  EXPECT_EQ(first_in_set(ids, {"gpt-5", "nope"}), "gpt-5");
  EXPECT_EQ(first_in_set(ids, {}), "模型-1");
  EXPECT_EQ(first_in_set(ids, {"nope"}), std::nullopt);
  EXPECT_EQ(first_in_set({}, {}), std::nullopt);
}

}  // namespace
}  // namespace qiro
