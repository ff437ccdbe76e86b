/*
 * Tests build_model_choices, which turns model ids and a PriceLookup into ordered ModelChoice
 * entries. Each entry carries a hint, a recommended mark, native and bridge marks, a vendor label
 * and a preferred flag. model_hint and the JSON form are tested too. A PriceLookup maps an id to
 * an optional price: no_prices answers nothing, and prices answers from a fixed table, so
 * date-stamped twins can be ordered by price.
 */
#include "models/model_choices.h"

#include <gtest/gtest.h>

#include <map>

namespace qiro {
namespace {

PriceLookup no_prices() {
  return [](std::string_view) { return std::optional<double>(); };
}

// std::less<> lets find take the string_view directly; ids missing from the table give nullopt.
PriceLookup prices(std::map<std::string, double, std::less<>> table) {
  return [table = std::move(table)](std::string_view id) -> std::optional<double> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

std::vector<std::string> ids_of(const std::vector<ModelChoice>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) out.push_back(c.id);
  return out;
}

// Tier words are matched without regard to case, and terra is checked before mini. Ids not taken
// as OpenAI get no hint even when they contain mini.
TEST(ModelHint, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"gpt-5-terra", "轻量快速，价格更低"},
      {"gpt-5-terra-mini", "轻量快速，价格更低"},  // terra wins over mini
      {"GPT-5-ASTRA", "能力最强，消耗较高"},
      {"gpt-5-sol", "性能与价格均衡"},
      {"gpt-5-luna", "更快更省"},
      {"gpt-5-mini", "更快更省"},
      {"gpt-5-nano", "更快更省"},
      {"o4-mini", "更快更省"},
      {"gpt-5", std::nullopt},
      {"claude-3-5-sonnet-mini", std::nullopt},  // hints only for OpenAI model ids
      {"gemini-2.5-flash-lite-mini", std::nullopt},
  };
  for (const auto& [id, hint] : cases) EXPECT_EQ(model_hint(id), hint) << id;
}

TEST(ModelChoices, EmptyInputGivesEmptyList) {
  EXPECT_TRUE(build_model_choices({}, no_prices()).empty());
}

// When no chat model exists, non-text models are kept rather than leaving the list empty.
TEST(ModelChoices, OnlyNonTextModelsAreAllListed) {
  auto choices = build_model_choices({"gpt-image-1", "dall-e-3"}, no_prices());
  EXPECT_EQ(choices.size(), 2u);
}

TEST(ModelChoices, NonTextModelsDroppedWhenChatModelsExist) {
  auto choices = build_model_choices({"gpt-image-1", "gpt-5", "tts-1"}, no_prices());
  EXPECT_EQ(ids_of(choices), (std::vector<std::string>{"gpt-5"}));
}

TEST(ModelChoices, MarksAndRecommendation) {
  auto choices = build_model_choices({"claude-opus-4-1", "gpt-5-mini", "deepseek-r1",
                                      "claude-sonnet-4-5", "gpt-5.1-sol", "gpt-5-sol"},
                                     no_prices());
  // Only gpt-5.1-sol is recommended across all vendors. preferred marks one model per vendor, the
  // same three that recommended_per_vendor picks.
  ASSERT_EQ(ids_of(choices),
            (std::vector<std::string>{"gpt-5.1-sol", "gpt-5-mini", "gpt-5-sol", "claude-opus-4-1",
                                      "claude-sonnet-4-5", "deepseek-r1"}));
  for (const auto& c : choices) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.recommended, c.id == "gpt-5.1-sol");
    bool preferred = c.id == "gpt-5.1-sol" || c.id == "claude-sonnet-4-5" || c.id == "deepseek-r1";
    EXPECT_EQ(c.preferred, preferred);
  }
  // Index 1 is gpt-5-mini, by the order asserted above.
  const ModelChoice& mini = choices[1];
  EXPECT_EQ(mini.hint, "更快更省");
  EXPECT_TRUE(mini.native);
  EXPECT_FALSE(mini.bridge);
  EXPECT_EQ(mini.vendor, "GPT");
  // Indices 3 and 4 are the two Claude ids: each is bridged rather than native and has no hint.
  for (std::size_t i : {3u, 4u}) {
    EXPECT_TRUE(choices[i].bridge);
    EXPECT_FALSE(choices[i].native);
    EXPECT_EQ(choices[i].vendor, "Claude");
    EXPECT_EQ(choices[i].hint, std::nullopt);
  }
}

// With no OpenAI id, the recommendation goes to whatever sorts first; claude-sonnet-4-5 outranks
// deepseek-v3 by class.
TEST(ModelChoices, WithoutOpenAiModelsTheFirstSortedIsRecommended) {
  auto choices = build_model_choices({"deepseek-v3", "claude-sonnet-4-5"}, no_prices());
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].id, "claude-sonnet-4-5");
  EXPECT_TRUE(choices[0].recommended);
  EXPECT_FALSE(choices[1].recommended);
}

TEST(ModelChoices, VariantComesAfterCurrentModels) {
  auto choices =
      build_model_choices({"gpt-5-thinking", "gpt-4.1", "gpt-5-mini", "gpt-5"}, no_prices());
  EXPECT_EQ(ids_of(choices),
            (std::vector<std::string>{"gpt-5", "gpt-5-mini", "gpt-5-thinking", "gpt-4.1"}));
}

TEST(ModelChoices, DateTwinsOrderedByPriceThenInput) {
  // Without prices the twins keep their input order. A priced twin goes before an unpriced one,
  // and of two prices the higher (8 over 2) goes first.
  std::vector<std::string> ids = {"gpt-4.1", "gpt-4.1-20250414"};
  EXPECT_EQ(ids_of(build_model_choices(ids, no_prices())), ids);
  EXPECT_EQ(ids_of(build_model_choices(ids, prices({{"gpt-4.1-20250414", 2.0}}))),
            (std::vector<std::string>{"gpt-4.1-20250414", "gpt-4.1"}));
  EXPECT_EQ(ids_of(build_model_choices(ids, prices({{"gpt-4.1", 2.0}, {"gpt-4.1-20250414", 8.0}}))),
            (std::vector<std::string>{"gpt-4.1-20250414", "gpt-4.1"}));
  // A negative or NaN price counts as no price.
  EXPECT_EQ(ids_of(build_model_choices({"gpt-4.1-20250414", "gpt-4.1"},
                                       prices({{"gpt-4.1-20250414", -1.0}, {"gpt-4.1", 0.0}}))),
            (std::vector<std::string>{"gpt-4.1", "gpt-4.1-20250414"}));
}

TEST(ModelChoices, JsonMemberOrder) {
  // The aggregate runs id, hint, recommended, native, bridge, vendor, preferred, and the JSON
  // keeps that order. An unset hint is written as null.
  ModelChoice c{"gpt-5-mini", std::string("更快更省"), true, true, false, "GPT", true};
  EXPECT_EQ(to_json(record_json(c)),
            R"({"id":"gpt-5-mini","hint":"更快更省","recommended":true,"native":true,)"
            R"("bridge":false,"vendor":"GPT","preferred":true})");
  c.hint.reset();
  EXPECT_EQ(to_json(record_json(c)),
            R"({"id":"gpt-5-mini","hint":null,"recommended":true,"native":true,)"
            R"("bridge":false,"vendor":"GPT","preferred":true})");
}

}  // namespace
}  // namespace qiro
