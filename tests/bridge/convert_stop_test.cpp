// The tool work of a conversion (catalogue, tool definitions, schema repair) looks at the bridge's
// stop: with a huge tool list each step takes long, and a stopping bridge waits for it.

#include "bridge/convert/request_conversion.h"
#include "bridge/convert/tool_context.h"
#include "bridge/convert/tool_schemas.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

// Two tools, the second with a schema the repair rewrites.
const char* const kBody = R"({"model": "claude-sonnet-4-5", "input": "hi", "tools": [
    {"type": "function", "name": "plain",
     "parameters": {"type": "object", "properties": {"a": {"type": "string"}}}},
    {"type": "function", "name": "either", "parameters": {"oneOf": [
        {"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]},
        {"type": "object", "properties": {"b": {"type": "integer"}}, "required": ["b"]}]}}]})";

// The steps in the handler's order, each given the flag as the handler gives it.
struct Steps {
  std::size_t catalogued = 0;
  std::string converted;  // the Messages request, or the conversion's error
  std::vector<std::string> rewritten;
  std::string finished;  // the Messages request after the repair
};

Steps run_steps(const std::atomic<bool>* catalogue_stop, const std::atomic<bool>* convert_stop,
                const std::atomic<bool>* repair_stop) {
  Steps out;
  json::value body = j(kBody);
  out.catalogued = build_tool_context(body.get_object(), catalogue_stop).tools.size();
  // The later steps are given a whole catalogue, so that each is seen giving up on its own.
  ToolContext ctx = build_tool_context(body.get_object());
  json::object owned(body.get_object(), make_request_storage());
  auto converted = convert_responses_request(std::move(owned), ctx, false, convert_stop);
  if (!converted.ok()) {
    out.converted = converted.error().to_string();
    return out;
  }
  json::object request = std::move(converted).value();
  out.converted = compact(request);
  out.rewritten = normalize_tool_schemas(request, kSchemaMergeBudget, repair_stop);
  out.finished = compact(request);
  return out;
}

TEST(ConvertStop, ToolWorkGivesUpOnceTheBridgeStops) {
  const std::atomic<bool> running{false};
  const std::atomic<bool> stopped{true};
  Steps plain = run_steps(nullptr, nullptr, nullptr);
  ASSERT_EQ(plain.catalogued, 2u);
  ASSERT_EQ(plain.rewritten, std::vector<std::string>{"either"});
  ASSERT_NE(plain.finished, plain.converted);

  // A flag that stays clear changes nothing.
  Steps clear = run_steps(&running, &running, &running);
  EXPECT_EQ(clear.catalogued, plain.catalogued);
  EXPECT_EQ(clear.converted, plain.converted);
  EXPECT_EQ(clear.rewritten, plain.rewritten);
  EXPECT_EQ(clear.finished, plain.finished);

  // The catalogue stops before its first tool.
  EXPECT_EQ(run_steps(&stopped, nullptr, nullptr).catalogued, 0u);
  // The conversion gives up in the tool definitions (an input of text has no items to stop at).
  EXPECT_EQ(run_steps(nullptr, &stopped, nullptr).converted,
            "Transform error: " + std::string(kConversionStopped));
  // The repair leaves every schema as it was.
  Steps repair = run_steps(nullptr, nullptr, &stopped);
  EXPECT_TRUE(repair.rewritten.empty());
  EXPECT_EQ(repair.finished, plain.converted);
}

}  // namespace
}  // namespace qiro::bridge
