/*
 * Tests the builders that turn upstream tool calls and thinking blocks into Responses output
 * items, and the strict base64url codec behind the thinking marker. Each test builds its inputs
 * from JSON text with j and compares compact serialisations, so an expected string fixes member
 * order as well as content. The tool-call cases all rely on the shared catalogue.
 */
#include "bridge/convert/base64url.h"
#include "bridge/convert/markers.h"
#include "bridge/convert/output_items.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

// One tool of each kind the builder tells apart: a plain function, a custom tool, tool search, and
// a namespaced function that upstream names as namespace, two underscores, then name.
ToolContext catalogue() {
  return build_tool_context(j(R"({"tools": [
    {"type": "function", "name": "shell"},
    {"type": "custom", "name": "apply_patch"},
    {"type": "tool_search"},
    {"type": "namespace", "name": "mcp", "tools": [{"type": "function", "name": "fetch"}]}
  ]})"));
}

// Each row feeds an upstream name and raw argument text with a fixed id, status and call id. Names
// outside the catalogue and plain functions keep the text as it is. mcp__fetch is split back into
// name and namespace. The custom tool takes a string input member, and otherwise the whole text,
// with blank text giving "". Tool search parses an object and wraps any other text, even an array,
// as a query.
TEST(ConvertOutputItems, ToolCallItemsByKind) {
  auto ctx = catalogue();
  struct Case {
    const char* upstream;
    const char* input;
    const char* expected;
  } cases[] = {
      {"invented", R"({"a":1})",
       R"({"id":"i","type":"function_call","status":"completed","call_id":"c","name":"invented","arguments":"{\"a\":1}"})"},
      {"shell", R"({"cmd":"ls"})",
       R"({"id":"i","type":"function_call","status":"completed","call_id":"c","name":"shell","arguments":"{\"cmd\":\"ls\"}"})"},
      {"mcp__fetch", "{}",
       R"({"id":"i","type":"function_call","status":"completed","call_id":"c","name":"fetch","arguments":"{}","namespace":"mcp"})"},
      {"apply_patch", R"({"input":"*** Begin Patch\n"})",
       R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"*** Begin Patch\n"})"},
      {"apply_patch", "not json",
       R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"not json"})"},
      {"apply_patch", R"({"input":5})",
       R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":"{\"input\":5}"})"},
      {"apply_patch", "  ",
       R"({"id":"i","type":"custom_tool_call","status":"completed","call_id":"c","name":"apply_patch","input":""})"},
      {"tool_search", R"({"query":"git","limit":2})",
       R"({"type":"tool_search_call","call_id":"c","status":"completed","execution":"client","arguments":{"query":"git","limit":2}})"},
      {"tool_search", "git tools",
       R"({"type":"tool_search_call","call_id":"c","status":"completed","execution":"client","arguments":{"query":"git tools"}})"},
      {"tool_search", "[1]",
       R"({"type":"tool_search_call","call_id":"c","status":"completed","execution":"client","arguments":{"query":"[1]"}})"},
      {"tool_search", "",
       R"({"type":"tool_search_call","call_id":"c","status":"completed","execution":"client","arguments":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(build_tool_call_item("i", "completed", "c", c.upstream, c.input, ctx)),
              c.expected)
        << c.upstream << " " << c.input;
  }
}

// The payload must decode to exactly the compact block. The reasoning item carries the thinking
// text as its one summary entry and the whole marker as encrypted_content.
TEST(ConvertOutputItems, ThinkingMarkerRoundTrip) {
  auto block = j(R"({"type": "thinking", "thinking": "plan \u00e9", "signature": "sig=="})");
  auto marker = encode_thinking_marker(block);
  ASSERT_TRUE(marker);
  ASSERT_TRUE(marker->starts_with(kThinkingMarkerPrefix));
  std::string payload = marker->substr(kThinkingMarkerPrefix.size());
  // Padding must be absent, because the strict decoder refuses any fill character.
  EXPECT_EQ(payload.find('='), std::string::npos);
  EXPECT_EQ(base64url_decode(payload), compact(block));
  auto back = decode_thinking_marker(*marker);
  ASSERT_TRUE(back);
  EXPECT_EQ(compact(*back), compact(block));

  auto item = build_reasoning_item("rs_1", block);
  ASSERT_TRUE(item);
  EXPECT_EQ(compact(*item), R"({"id":"rs_1","type":"reasoning","summary":[{"type":"summary_text",)"
                            R"("text":"plan é"}],"encrypted_content":")" +
                                *marker + "\"}");
  // A redacted block has no readable text, so its summary is empty while the item is still built.
  auto redacted = build_reasoning_item("rs_2", j(R"({"type": "redacted_thinking", "data": "x"})"));
  ASSERT_TRUE(redacted);
  EXPECT_EQ(redacted->at("summary").as_array().size(), 0u);
}

// Both functions return nothing for each of these blocks: a missing or empty signature, missing or
// non-string data, a type in the wrong case, another block type, or a non-object.
TEST(ConvertOutputItems, BlocksThatCannotBeCarried) {
  for (const char* block :
       {R"({"type": "thinking", "thinking": "t", "signature": ""})",
        R"({"type": "thinking", "thinking": "t"})", R"({"type": "redacted_thinking"})",
        R"({"type": "redacted_thinking", "data": 1})", R"({"type": "Thinking", "signature": "s"})",
        R"({"type": "text", "text": "t"})", R"("thinking")"}) {
    EXPECT_FALSE(encode_thinking_marker(j(block))) << block;
    EXPECT_FALSE(build_reasoning_item("r", j(block))) << block;
  }
}

// The rejects are a wrong prefix, a padded payload, characters outside the alphabet, a thinking
// block without a signature, non-JSON text and an empty payload. The unchanged good marker passes,
// so each failure comes from its own change.
TEST(ConvertOutputItems, DecodeRejectsBadMarkers) {
  std::string good = *encode_thinking_marker(j(R"({"type":"redacted_thinking","data":"d"})"));
  std::string payload = good.substr(kThinkingMarkerPrefix.size());
  std::string unsigned_block = std::string(kThinkingMarkerPrefix) +
                               base64url_encode(R"({"type":"thinking","thinking":"t"})");
  std::string not_json = std::string(kThinkingMarkerPrefix) + base64url_encode("{nope");
  for (const std::string& bad :
       {std::string("other-prefix:") + payload, std::string(kThinkingMarkerPrefix) + payload + "=",
        std::string(kThinkingMarkerPrefix) + "!!!!", unsigned_block, not_json,
        std::string(kThinkingMarkerPrefix)}) {
    EXPECT_FALSE(decode_thinking_marker(bad)) << bad;
  }
  EXPECT_TRUE(decode_thinking_marker(good));
}

// Here '-' and '_' replace '+' and '/', and two bytes encode to three characters. Decoding accepts
// only canonical text: a lone final character and any whitespace are refused.
TEST(ConvertOutputItems, Base64UrlIsStrict) {
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(base64url_decode(""), "");
  EXPECT_EQ(base64url_decode("YQ"), "a");
  EXPECT_FALSE(base64url_decode("YR"));    // extra bits in the last character
  EXPECT_FALSE(base64url_decode("YQ=="));  // fill characters
  EXPECT_FALSE(base64url_decode("Y"));
  EXPECT_FALSE(base64url_decode("+/8"));  // standard alphabet
  EXPECT_FALSE(base64url_decode("YQ\n"));
}

// The empty-string pages member is dropped only for Read with object arguments, and the other
// members keep their order. A real range, null, lowercase read and an array pass unchanged.
TEST(ConvertOutputItems, FixReadToolArgs) {
  EXPECT_EQ(compact(fix_read_tool_args("Read", j(R"({"a":1,"pages":"","b":2})"))),
            R"({"a":1,"b":2})");
  EXPECT_EQ(compact(fix_read_tool_args("Read", j(R"({"pages":"1-2"})"))), R"({"pages":"1-2"})");
  EXPECT_EQ(compact(fix_read_tool_args("Read", j(R"({"pages":null})"))), R"({"pages":null})");
  EXPECT_EQ(compact(fix_read_tool_args("read", j(R"({"pages":""})"))), R"({"pages":""})");
  EXPECT_EQ(compact(fix_read_tool_args("Read", j(R"([""])"))), R"([""])");
}

}  // namespace
}  // namespace qiro::bridge
