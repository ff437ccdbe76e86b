// What the site sells in the real-window test: two groups, their models, a small price list,
// the key calls and the key check, and the Messages route the local bridge forwards Claude
// models to.

#include "world.h"

namespace json = boost::json;

namespace {

const char* kMessageReply =
    R"({"id":"msg_window","type":"message","role":"assistant","model":"claude-sonnet-4-5",)"
    R"("content":[{"type":"text","text":"hello from the fake site"}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":3,"output_tokens":5}})";

json::object priced(const char* name, const char* vendor, double ratio) {
  return json::object{
      {"model_name", name},    {"vendor_id", vendor == std::string("OpenAI") ? 1 : 2},
      {"quota_type", 0},       {"model_ratio", ratio},
      {"completion_ratio", 4}, {"enable_groups", json::array{"default", "vip"}}};
}

}  // namespace

QIRO_WINDOW_AREA(catalog) {
  world.catalog.set_groups(json::object{
      {"default", json::object{{"desc", "默认分组"}, {"ratio", 1}}},
      {"vip", json::object{{"desc", "VIP 分组"}, {"ratio", 2}}},
  });
  const std::vector<std::string> models = {"gpt-5", "gpt-5-codex", "claude-sonnet-4-5"};
  json::array ids;
  for (const auto& m : models) ids.emplace_back(m.c_str());
  world.catalog.set_group_models("default", ids);
  world.catalog.set_group_models("vip", ids);
  world.tokens.set_group_models("default", models);
  world.tokens.set_group_models("vip", models);
  world.catalog.set_pricing(json::object{
      {"success", true},
      {"data", json::array{priced("gpt-5", "OpenAI", 0.625), priced("gpt-5-codex", "OpenAI", 0.625),
                           priced("claude-sonnet-4-5", "Anthropic", 1.5)}},
      {"vendors", json::array{json::object{{"id", 1}, {"name", "OpenAI"}},
                              json::object{{"id", 2}, {"name", "Anthropic"}}}},
      {"group_ratio", json::object{{"default", 1}, {"vip", 2}}},
      {"usable_group", json::object{{"default", "默认分组"}, {"vip", "VIP 分组"}}},
  });
  world.site.server().route("POST", "/v1/messages", [](const qiro::test::RecordedRequest&) {
    return qiro::test::Reply::json(200, kMessageReply);
  });
}
