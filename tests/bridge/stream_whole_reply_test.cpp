// Whole replies: folding an event stream text into one message, and converting a message into
// one Responses object.

#include "bridge/convert/tool_context.h"
#include "bridge/stream/whole_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qiro::bridge {
namespace {

// Every event here is named x, and several later ones have no event line at all, so the
// aggregation must go by the type field inside the data line; the trailing blank line closes the
// event.
std::string ev(const std::string& data) {
  return "event: x\ndata: " + data + "\n\n";
}

// The stale text block and output_tokens of 1 in this start event must not survive: the fold keeps
// the start's id and input_tokens (100) but rebuilds content from block events and takes
// output_tokens from message_delta.
const std::string kStart = ev(
    R"({"type":"message_start","message":{"id":"msg_1","model":"m","content":[{"type":"text","text":"stale"}],"usage":{"input_tokens":100,"output_tokens":1}}})");

// On failure it records a non-fatal failure with the error text and returns an empty object, so
// the test goes on instead of std::get throwing bad_variant_access.
json::object aggregated(const std::string& text) {
  auto r = aggregate_anthropic_sse(text);
  if (auto* err = std::get_if<ProxyError>(&r)) {
    ADD_FAILURE() << err->to_string();
    return {};
  }
  return std::get<json::object>(r);
}

// Success maps to the text "no error" so both outcomes can be compared with one EXPECT_EQ.
std::string aggregation_error(const std::string& text) {
  auto r = aggregate_anthropic_sse(text);
  if (auto* err = std::get_if<ProxyError>(&r)) return err->to_string();
  return "no error";
}

// Blocks arrive out of order (index 1 before 0) and content comes out sorted by index; the two
// partial_json pieces join into {"a": [1]} and are parsed into an object; of two signature deltas
// only the last, s2, is kept; a delta for index 2 with no start still yields a block holding just
// its text; ping, [DONE] and the unparsable {broken line are skipped; the final message_stop
// counts though no blank line ends it.
TEST(StreamWholeAggregate, FoldsBlocksUsageAndStopReason) {
  std::string text =
      kStart +
      ev(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"shell","input":{}}})") +
      ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})") +
      ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":" [1]}"}})") +
      ev(R"({"type":"content_block_stop","index":1})") +
      ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})") +
      ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})") +
      ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s1"}})") +
      ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s2"}})") +
      ev(R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"late"}})") +
      ev(R"({"type":"ping"})") + "data: [DONE]\n\n" + "data: {broken\n\n" +
      ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":0,"output_tokens":50}})") +
      "data: {\"type\":\"message_stop\"}";  // no closing blank line
  json::object m = aggregated(text);
  EXPECT_EQ(
      to_json(m.at("content")),
      R"([{"type":"thinking","thinking":"hm","signature":"s2"},{"type":"tool_use","id":"t1","name":"shell","input":{"a":[1]}},{"text":"late"}])");
  // The stop reason comes from message_delta, the only event carrying one.
  EXPECT_EQ(m.at("stop_reason").as_string(), "end_turn");
  // message_delta sends input_tokens 0 and output_tokens 50, yet the result keeps 100 from
  // message_start, so a zero there does not overwrite the start's count.
  EXPECT_EQ(to_json(m.at("usage")), R"({"input_tokens":100,"output_tokens":50})");
}

// Tool input that never becomes valid JSON turns into an empty object rather than failing the
// whole message.
TEST(StreamWholeAggregate, UnparsableToolInputBecomesEmptyObject) {
  json::object m = aggregated(
      kStart +
      ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"x","input":{}}})") +
      ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{nope"}})") +
      ev(R"({"type":"content_block_stop","index":0})") + ev(R"({"type":"message_stop"})"));
  EXPECT_EQ(to_json(m.at("content").at(0).at("input")), "{}");
}

// Each failure names its cause: no start, a clean end with no stop, a cut-off inside an open
// block, and error events with and without a message object.
TEST(StreamWholeAggregate, Failures) {
  const std::string block =
      ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
      ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"partial"}})");
  // A stop with no message_start before it is refused.
  EXPECT_EQ(aggregation_error(ev(R"({"type":"message_stop"})")),
            "Transform error: anthropic SSE aggregation: missing message_start event");
  // A start alone, with no open block, ends as "ended before message_stop", unlike the cut-off
  // case below.
  EXPECT_EQ(aggregation_error(kStart),
            "Transform error: anthropic SSE aggregation: stream ended before message_stop");
  // A cut-off answer is an error, not a token limit.
  EXPECT_EQ(aggregation_error(kStart + block),
            "Transform error: anthropic SSE aggregation: upstream stream was cut off before "
            "message_stop");
  // An error object with a message surfaces that message.
  EXPECT_EQ(
      aggregation_error(
          kStart + ev(R"({"type":"error","error":{"type":"overloaded_error","message":"Busy"}})")),
      "Transform error: anthropic SSE error event: Busy");
  // When error is a bare string instead of an object, the text is not used and only a generic
  // upstream error is reported.
  EXPECT_EQ(aggregation_error(kStart + ev(R"({"type":"error","error":"Busy"})")),
            "Transform error: upstream anthropic SSE error");
  // A stop reason without message_stop is a whole answer.
  EXPECT_EQ(
      aggregation_error(kStart + block +
                        ev(R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})")),
      "no error");
}

// Parses the body and converts it with an empty tool context unless one is passed, returning the
// converter's result untouched.
ProxyResult<json::object> convert(std::string_view body, const ToolContext& ctx = {}) {
  auto v = parse_json(body);
  EXPECT_TRUE(v.has_value()) << body;
  return convert_message_response(std::move(*v), ctx);
}

// Same "no error" convention as aggregation_error.
std::string convert_error(std::string_view body) {
  auto r = convert(body);
  if (auto* err = std::get_if<ProxyError>(&r)) return err->to_string();
  return "no error";
}

// Error bodies become Transform errors: the error type is named when present, a string error or a
// top-level message is used as the text, and an error object without a message falls back to a
// fixed envelope text.
TEST(StreamWholeConvert, ErrorEnvelopes) {
  EXPECT_EQ(
      convert_error(R"({"type":"error","error":{"type":"overloaded_error","message":"Busy"}})"),
      "Transform error: Anthropic upstream overloaded_error: Busy");
  EXPECT_EQ(convert_error(R"({"error":"plain"})"),
            "Transform error: Anthropic upstream error: plain");
  EXPECT_EQ(convert_error(R"({"type":"error","message":"top"})"),
            "Transform error: Anthropic upstream error: top");
  EXPECT_EQ(
      convert_error(R"({"error":{"code":1}})"),
      "Transform error: Anthropic upstream error: Anthropic upstream returned an error envelope");
}

// Trace: text a and b merge into one message item msg_msg_7_0; the tool_use becomes function_call
// fc_toolu_1 at index 1 with the empty pages field left out of arguments; the image yields
// nothing; text c starts a new message whose suffix 2 is its output position; thinking without a
// signature yields nothing; refusal gives status incomplete with reason content_filter;
// total_tokens is 3 + 4 = 7.
TEST(StreamWholeConvert, ItemsIdsAndStatus) {
  auto r = convert(R"({"id":"msg_7","model":"claude","stop_reason":"refusal","content":[
      {"type":"text","text":"a"},{"type":"text","text":"b"},
      {"type":"tool_use","id":"toolu_1","name":"Read","input":{"z":1,"pages":""}},
      {"type":"image"},{"type":"text","text":"c"},
      {"type":"thinking","thinking":"no signature"}],
      "usage":{"input_tokens":3,"output_tokens":4}})");
  ASSERT_TRUE(std::holds_alternative<json::object>(r));
  const json::object& response = std::get<json::object>(r);
  EXPECT_EQ(
      to_json(response),
      R"({"id":"resp_msg_7","object":"response","created_at":0,"status":"incomplete","model":"claude",)"
      R"("output":[{"id":"msg_msg_7_0","type":"message","status":"completed","role":"assistant","content":[)"
      R"({"type":"output_text","text":"a","annotations":[]},{"type":"output_text","text":"b","annotations":[]}]},)"
      R"({"id":"fc_toolu_1","type":"function_call","status":"completed","call_id":"toolu_1","name":"Read","arguments":"{\"z\":1}"},)"
      R"({"id":"msg_msg_7_2","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"c","annotations":[]}]}],)"
      R"("usage":{"input_tokens":3,"output_tokens":4,"total_tokens":7,"output_tokens_details":{"reasoning_tokens":0}},)"
      R"("incomplete_details":{"reason":"content_filter"}})");
}

// Odd bodies still give an empty completed response with zero usage: a missing or empty id falls
// back to a fixed id, an id already starting with resp_ is kept as is, and a non-object body (an
// array) is not an error.
TEST(StreamWholeConvert, IdsAndOddBodies) {
  struct Case {
    std::string body;
    std::string id;
  };
  const std::vector<Case> cases = {
      {R"({"content":[]})", "resp_quillmux"},
      {R"({"id":"","content":[]})", "resp_quillmux"},
      {R"({"id":"resp_x"})", "resp_x"},
      {R"([1,2])", "resp_quillmux"},
  };
  for (const auto& c : cases) {
    auto r = convert(c.body);
    ASSERT_TRUE(std::holds_alternative<json::object>(r)) << c.body;
    const json::object& response = std::get<json::object>(r);
    EXPECT_EQ(response.at("id").as_string(), c.id);
    EXPECT_EQ(response.at("status").as_string(), "completed");
    EXPECT_TRUE(response.at("output").as_array().empty());
    EXPECT_EQ(response.at("usage").at("total_tokens").as_int64(), 0);
  }
}

// The tool context built from the request maps names back: the custom tool's input.input string
// becomes the custom_tool_call's input with id prefix ctc_, and ns__f splits into name f with
// namespace ns; a tool_use with no input gives arguments "{}".
TEST(StreamWholeConvert, CustomAndNamespacedToolsMapBack) {
  auto ctx = build_tool_context(*parse_json(
      R"({"tools":[{"type":"custom","name":"apply_patch"},{"type":"namespace","name":"ns","tools":[{"type":"function","name":"f"}]}]})"));
  auto r = convert(R"({"id":"msg_1","content":[
      {"type":"tool_use","id":"c1","name":"apply_patch","input":{"input":"PATCH"}},
      {"type":"tool_use","id":"c2","name":"ns__f"}]})",
                   ctx);
  const auto& output = std::get<json::object>(r).at("output").as_array();
  EXPECT_EQ(
      to_json(output[0]),
      R"({"id":"ctc_c1","type":"custom_tool_call","status":"completed","call_id":"c1","name":"apply_patch","input":"PATCH"})");
  EXPECT_EQ(
      to_json(output[1]),
      R"({"id":"fc_c2","type":"function_call","status":"completed","call_id":"c2","name":"f","arguments":"{}","namespace":"ns"})");
}

}  // namespace
}  // namespace qiro::bridge
