// Tool schemas built to make the schema merge work without end, sent through the bridge's HTTP
// front: each request is answered within a second, with a flat object schema sent to the site.

#include "bridge_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

const char* const kMessage =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-x",)"
    R"("content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn",)"
    R"("usage":{"input_tokens":3,"output_tokens":1}})";

std::string refs(const std::string& target, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += std::string(i ? "," : "") + R"({"$ref":"#/$defs/)" + target + R"("})";
  return out + "]";
}

// "s" refers to itself from twelve "allOf" and two "anyOf" branches: merged to the depth limit
// without a record of what was visited, that is 14^9 merges.
std::string self_referencing_schema() {
  return R"({"type":"object","allOf":)" + refs("s", 12) +
         R"(,"$defs":{"s":{"type":"object","properties":{"a":{"type":"string"}},"required":["a"],)"
         R"("allOf":)" +
         refs("s", 12) + R"(,"anyOf":)" + refs("s", 2) + "}}}";
}

// No schema refers to itself, yet each level refers to the next ten times: 10^8 merges.
std::string branching_schema() {
  std::string defs;
  for (int i = 0; i < 8; ++i) {
    defs += R"("d)" + std::to_string(i) + R"(":{"properties":{"p)" + std::to_string(i) +
            R"(":{"type":"integer"}},"allOf":)" + refs("d" + std::to_string(i + 1), 10) + "},";
  }
  defs += R"("d8":{"properties":{"p8":{"type":"integer"}}})";
  return R"({"type":"object","properties":{"top":{"type":"string"}},"allOf":)" + refs("d0", 10) +
         R"(,"$defs":{)" + defs + "}}";
}

// The same through "anyOf", whose branches are each merged on their own.
std::string branching_alternatives_schema() {
  std::string defs;
  for (int i = 0; i < 8; ++i) {
    defs += R"("d)" + std::to_string(i) + R"(":{"type":"object","anyOf":)" +
            refs("d" + std::to_string(i + 1), 10) + "},";
  }
  defs += R"("d8":{"type":"object","properties":{"p8":{"type":"integer"}}})";
  return R"({"anyOf":)" + refs("d0", 10) + R"(,"$defs":{)" + defs + "}}";
}

// The merge's budget is a few milliseconds of optimised code; a build without optimisation or
// with the sanitizers runs the same work many times slower, so it gets a wider bound. Either is
// far from the minutes the merge took without its bounds.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr auto kAnswerBound = std::chrono::seconds(1);
#else
constexpr auto kAnswerBound = std::chrono::seconds(10);
#endif

using ToolSchemaTest = BridgeFixture;

TEST_F(ToolSchemaTest, SchemasThatMultiplyTheMergeAreAnsweredWithinASecond) {
  struct Case {
    const char* name;
    std::string schema;
    const char* properties;  // what the site receives
  } cases[] = {
      {"a schema that refers to itself", self_referencing_schema(), R"({"a":{"type":"string"}})"},
      // Past the merge's budget: the schema's own top level only.
      {"references that branch", branching_schema(), R"({"top":{"type":"string"}})"},
      {"alternatives that branch", branching_alternatives_schema(), nullptr},
  };
  upstream.route("POST", "/v1/messages",
                 [](const RecordedRequest&) { return Reply::json(200, kMessage); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    upstream.clear_requests();
    const std::string body =
        R"({"model":"claude-sonnet-4-5","input":"hello","stream":false,"tools":[{"type":"function",)"
        R"("name":"probe","description":"d","parameters":)" +
        c.schema + "}]}";
    EXPECT_LT(body.size(), 4096u);  // a small request, as a client may send with every turn
    RawClient client(port());
    const auto start = std::chrono::steady_clock::now();
    Response r =
        client.request("POST", "/v1/responses", {{"Authorization", "Bearer sk-test"}}, body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerBound);
    EXPECT_EQ(r.result_int(), 200) << r.body();
    auto sent = upstream.requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto schema = json::parse(sent[0].body).at("tools").at(0).at("input_schema");
    EXPECT_EQ(schema.at("type"), "object");
    EXPECT_FALSE(schema.as_object().contains("allOf"));
    if (c.properties != nullptr) {
      EXPECT_EQ(json::serialize(schema.at("properties")), c.properties);
    } else {
      EXPECT_FALSE(schema.as_object().contains("properties"));
    }
  }
}

}  // namespace
}  // namespace qiro::bridge
