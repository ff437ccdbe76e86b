// What the site sells in the real-window test: two groups, their models, the price list, the key
// calls and the key check with one key already there, and the Messages route the local bridge
// forwards Claude models to.
//
// The price list has three vendors: OpenAI with token-priced models and one priced per call,
// Anthropic with claude-opus-4-1 and a tiered claude-sonnet-4-5, and Google. The self-test
// driver's expectations (frontend/src/selftest/fixture.ts) name these models and prices.

#include "world.h"

namespace json = boost::json;

namespace {

const char* kMessageReply =
    R"({"id":"msg_window","type":"message","role":"assistant","model":"claude-sonnet-4-5",)"
    R"("content":[{"type":"text","text":"hello from the fake site"}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":3,"output_tokens":5}})";

// Up to 200,000 input tokens one price, above it another.
const char* kSonnetTiers =
    R"(len <= 200000 ? tier("base", p * 3 + c * 15 + cr * 0.3 + cc * 3.75) : )"
    R"(tier("long", p * 6 + c * 22.5 + cr * 0.6 + cc * 7.5))";

json::object priced(const char* name, int vendor, double ratio, double completion) {
  return json::object{{"model_name", name},
                      {"vendor_id", vendor},
                      {"quota_type", 0},
                      {"model_ratio", ratio},
                      {"completion_ratio", completion},
                      {"cache_ratio", 0.1},
                      {"enable_groups", json::array{"default", "vip"}}};
}

json::array price_list() {
  json::object opus = priced("claude-opus-4-1", 2, 7.5, 5);
  opus["create_cache_ratio"] = 1.25;
  opus["description"] = "Anthropic 最强的模型。";
  json::object sonnet = priced("claude-sonnet-4-5", 2, 1.5, 5);
  sonnet["billing_mode"] = "tiered_expr";
  sonnet["billing_expr"] = kSonnetTiers;
  json::object image{{"model_name", "gpt-image-1"},
                     {"vendor_id", 1},
                     {"quota_type", 1},
                     {"model_price", 0.04},
                     {"enable_groups", json::array{"default", "vip"}}};
  return json::array{priced("gpt-5", 1, 0.625, 8),
                     priced("gpt-5-codex", 1, 0.625, 8),
                     priced("gpt-5-mini", 1, 0.125, 8),
                     std::move(image),
                     std::move(opus),
                     std::move(sonnet),
                     priced("gemini-2.5-pro", 3, 0.625, 8)};
}

}  // namespace

QIRO_WINDOW_AREA(catalog) {
  world.catalog.set_groups(json::object{
      {"default", json::object{{"desc", "默认分组"}, {"ratio", 1}}},
      {"vip", json::object{{"desc", "VIP 分组"}, {"ratio", 2}}},
  });
  const std::vector<std::string> models = {"gpt-5", "gpt-5-codex", "gpt-5-mini", "claude-opus-4-1",
                                           "claude-sonnet-4-5"};
  json::array ids;
  for (const auto& m : models) ids.emplace_back(m.c_str());
  world.catalog.set_group_models("default", ids);
  world.catalog.set_group_models("vip", ids);
  world.tokens.set_group_models("default", models);
  world.tokens.set_group_models("vip", models);
  // A key of the user's own whose text ends in a right-to-left override and "abc": the site lists
  // it masked, the override among its last four characters.
  world.tokens.add({.name = "旧脚本", .group = "default", .key = "oldscriptkey\u202Eabc"});
  world.catalog.set_pricing(json::object{
      {"success", true},
      {"data", price_list()},
      {"vendors", json::array{json::object{{"id", 1}, {"name", "OpenAI"}},
                              json::object{{"id", 2}, {"name", "Anthropic"}},
                              json::object{{"id", 3}, {"name", "Google"}}}},
      {"group_ratio", json::object{{"default", 1}, {"vip", 2}}},
      {"usable_group", json::object{{"default", "默认分组"}, {"vip", "VIP 分组"}}},
  });
  world.site.server().route("POST", "/v1/messages", [](const qiro::test::RecordedRequest&) {
    return qiro::test::Reply::json(200, kMessageReply);
  });
}
