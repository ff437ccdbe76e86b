/*
 * Tests how pick_claude_tier_models fills three tier slots and how build_claude_model_choices
 * orders and flags models. The first table passes a list of Claude ids and the model already
 * chosen. It checks that each slot gets the best model of its tier, that a missing tier falls back
 * to a model from another tier, and that with no Claude id every slot holds the chosen model. The
 * second table flattens each ClaudeModelChoice into one string, so order, flags and vendor compare
 * in a single vector. It also checks the fixed JSON member order.
 */
#include "models/claude_models.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using Ids = std::vector<std::string>;

TEST(ClaudeTierModels, BestOfEachTierElseTheChosenModel) {
  struct Case {
    const char* name;
    Ids claude;
    std::string model;
    // The expected slots run opus, sonnet, haiku, which is the order the first case lists them in.
    ClaudeTierModels want;
  };
  // In the date-stamp case, claude-sonnet-4-5 beats the stamped claude-sonnet-4 because the long
  // digit run is not read as a minor version. In the variant case, the plain claude-opus-4-1 fills
  // every slot ahead of its -thinking twin.
  const Case cases[] = {
      {"all tiers",
       {"claude-haiku-4-5", "claude-opus-4-1", "claude-sonnet-4-5", "claude-sonnet-4"},
       "claude-sonnet-4",
       {"claude-opus-4-1", "claude-sonnet-4-5", "claude-haiku-4-5"}},
      {"no haiku: the sonnet model",
       {"claude-sonnet-4-5", "claude-opus-4-1"},
       "claude-opus-4-1",
       {"claude-opus-4-1", "claude-sonnet-4-5", "claude-sonnet-4-5"}},
      {"no Claude model: the chosen one everywhere", {}, "gpt-5", {"gpt-5", "gpt-5", "gpt-5"}},
      {"only opus",
       {"claude-opus-4-5"},
       "claude-opus-4-5",
       {"claude-opus-4-5", "claude-opus-4-5", "claude-opus-4-5"}},
      {"a date stamp is no version",
       {"claude-sonnet-4-20250514", "claude-sonnet-4-5", "claude-3-5-haiku-20241022"},
       "claude-sonnet-4-5",
       {"claude-sonnet-4-5", "claude-sonnet-4-5", "claude-3-5-haiku-20241022"}},
      {"the plain model before a variant of the same version",
       {"claude-opus-4-1-thinking", "claude-opus-4-1"},
       "claude-opus-4-1",
       {"claude-opus-4-1", "claude-opus-4-1", "claude-opus-4-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_claude_tier_models(c.claude, c.model), c.want);
  }
}

// Builds "id R N P vendor" with each letter present only when its flag is set, so
// "claude-sonnet-4-5 R N P Claude" is recommended, native and preferred.
std::vector<std::string> render(const std::vector<ClaudeModelChoice>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) {
    out.push_back(c.id + (c.recommended ? " R" : "") + (c.native ? " N" : "") +
                  (c.preferred ? " P" : "") + " " + c.vendor);
  }
  return out;
}

TEST(ClaudeModelChoices, ClaudeFirstWithTheRecommendedAndVendorDefaults) {
  struct Case {
    const char* name;
    Ids ids;
    std::vector<std::string> want;
  };
  // Only claude-sonnet-4-5 is recommended, even though claude-opus-4-1 sorts first. Each vendor's
  // default gets P, and N appears only on Claude ids here. Image-only input gives an empty list,
  // and an id with a full-width digit is dropped.
  const Case cases[] = {
      {"Claude before others",
       {"gpt-5", "claude-opus-4-1", "claude-sonnet-4-5"},
       {"claude-opus-4-1 N Claude", "claude-sonnet-4-5 R N P Claude", "gpt-5 P GPT"}},
      {"only other chat models",
       {"gpt-5", "deepseek-v3"},
       {"gpt-5 R P GPT", "deepseek-v3 P DeepSeek"}},
      {"only image models", {"dall-e-3", "gpt-image-1"}, {}},
      {"non-ASCII ids left out",
       {"claude-sonnet-4-5", "claude-sonnet-４"},
       {"claude-sonnet-4-5 R N P Claude"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(build_claude_model_choices(c.ids, {})), c.want);
  }
  // The JSON members come out as id, recommended, native, vendor, preferred, which is not the
  // order of the struct's flags in render.
  auto json = record_json(build_claude_model_choices({"claude-sonnet-4-5"}, {})).as_array();
  EXPECT_EQ(
      serialize(json),
      R"([{"id":"claude-sonnet-4-5","recommended":true,"native":true,"vendor":"Claude","preferred":true}])");
}

}  // namespace
}  // namespace qiro
