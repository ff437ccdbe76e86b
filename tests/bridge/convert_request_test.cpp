/*
 * Tests convert_responses_request, which turns a Responses request body into a Messages request.
 * The tests cover member choice and order, token defaults, system text, grouping of input into
 * alternating turns, repair of unmatched tool calls and results, tool output shaping, thinking
 * replay, compaction, tool choice and arena placement. Most tests use the one-argument form and
 * compare compact JSON, so member order and number format are part of each expectation. The last
 * test follows the handler: it takes the body's tools into the catalogue before moving the body
 * into the conversion.
 */
#include "bridge/convert/base64url.h"
#include "bridge/convert/output_items.h"
#include "bridge/convert/request_conversion.h"
#include "convert_test_util.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using qiro::test::compact;
using qiro::test::j;

// The converted request, or "error: <text>".
std::string convert(const std::string& body) {
  // The kind check runs here so that every refusal seen through this helper must be
  // invalid_request. The prefixed text lets tables compare successes and failures as strings
  // alike.
  auto r = convert_responses_request(j(body));
  if (!r.ok()) {
    EXPECT_EQ(r.error().kind, ProxyError::Kind::invalid_request);
    return "error: " + r.error().text;
  }
  return compact(r.value());
}

// Wraps the input value in a body that has a model and returns only the messages array. Unlike
// convert, it does not check the error kind.
std::string messages_of(const std::string& input) {
  auto r = convert_responses_request(j(R"({"model": "claude-haiku", "input": )" + input + "}"));
  if (!r.ok()) return "error: " + r.error().text;
  return compact(r.value().at("messages"));
}

// These inputs leave nothing to send. System and developer turns go to the system member, and
// blank text is dropped, as are numbers and bare strings inside an input array. A blank assistant
// turn goes too, and an unanswered call removes its turn. The last check passes a body that is
// itself an array and gets the same error.
TEST(ConvertRequest, EmptyMessagesFail) {
  for (const char* input :
       {"[]", R"([{"role": "system", "content": "s"}, {"role": "developer", "content": "d"}])",
        R"("   ")", "null", R"([{"type": "input_text", "text": " "}, 5, "x"])",
        R"([{"role": "assistant", "content": [{"type": "output_text", "text": " \n"}]}])",
        R"([{"type": "function_call", "call_id": "a", "name": "x", "arguments": ""}])"}) {
    EXPECT_EQ(messages_of(input), "error: cannot convert Codex request: empty messages") << input;
  }
  EXPECT_EQ(convert("[1]"), "error: cannot convert Codex request: empty messages");
}

// Whatever the input order, the output order is model, system, messages, max_tokens, temperature,
// top_p, stream. Instructions are trimmed but user text keeps its spaces. Metadata, stop and
// parallel_tool_calls without tools are not copied, and 0.5 comes out in the serializer's form
// 5E-1.
TEST(ConvertRequest, MemberOrderAndCopies) {
  EXPECT_EQ(
      convert(
          R"({"metadata": {"a": 1}, "stop": ["x"], "stream": true, "top_p": 1, "temperature": 0.5,
                  "max_output_tokens": 100, "input": " hi ", "instructions": "  be brief  ",
                  "model": "claude-haiku", "parallel_tool_calls": false})"),
      R"({"model":"claude-haiku","system":"be brief","messages":[{"role":"user","content":[)"
      R"({"type":"text","text":" hi "}]}],"max_tokens":100,"temperature":5E-1,"top_p":1,"stream":true})");
}

// The stream value comes from the handler's flag, so a body string "true" still gives false. A
// body without stream or model gets neither member, even when the flag is true.
TEST(ConvertRequest, StreamIsTheHandlersBoolean) {
  auto body = j(R"({"model": "claude-haiku", "input": "hi", "stream": "true"})");
  auto ctx = build_tool_context(body);
  auto r = convert_responses_request(body, ctx, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().at("stream"), json::value(false));
  auto absent = convert_responses_request(j(R"({"input": "hi"})"), ctx, true);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().contains("stream"));
  EXPECT_FALSE(absent.value().contains("model"));
}

// Zero, negatives, fractions, strings and 2.0, which parses as floating point, all fall back to
// 32000. Positive integers pass unchanged, up to the largest unsigned 64-bit value.
TEST(ConvertRequest, MaxTokens) {
  struct Row {
    const char* value;
    const char* expected;
  } rows[] = {{"0", "32000"},   {"-5", "32000"},
              {"1.5", "32000"}, {"\"100\"", "32000"},
              {"1", "1"},       {"64000", "64000"},
              {"2.0", "32000"}, {"18446744073709551615", "18446744073709551615"}};
  for (const auto& r : rows) {
    auto out = convert_responses_request(
        j(std::string(R"({"input": "x", "max_output_tokens": )") + r.value + "}"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(compact(out.value().at("max_tokens")), r.expected) << r.value;
  }
}

// Instructions, developer turns and system turns are gathered in order. Each part is trimmed,
// blank and non-string content is skipped, and the parts are joined by blank lines. input_text,
// text and output_text parts count but a refusal does not, giving a, b, c and then sys.
TEST(ConvertRequest, SystemParts) {
  auto r = convert_responses_request(j(R"({"instructions": " ", "input": [
    {"role": "developer", "content": [{"type": "input_text", "text": " a "}, {"type": "text", "text": "b"},
                                      {"type": "input_text", "text": "  "}, {"type": "output_text", "text": "c"},
                                      {"type": "refusal", "refusal": "r"}]},
    {"role": "system", "content": " sys "},
    {"role": "system", "content": 5},
    {"role": "user", "content": "hi"}]})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().at("system"), "a\n\nb\n\nc\n\nsys");
}

// Consecutive user items merge into one turn, whether they are role messages, typed messages or
// loose parts, and an image becomes a url source. A conversation that opens with the assistant
// gets a fixed continuation turn in front. In the tool turn, the text part and the image x are
// left out, while the refusal and the file as a document stay. A compaction trigger appends the
// fixed handoff instruction, and the loose file in that row does not appear.
TEST(ConvertRequest, MessageGrouping) {
  struct Row {
    const char* input;
    const char* expected;
  } rows[] = {
      {R"("hello")", R"([{"role":"user","content":[{"type":"text","text":"hello"}]}])"},
      {R"([{"role": "user", "content": "a"}, {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "b"}]},
           {"type": "input_image", "image_url": "https://x/i.png"}])",
       R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"},)"
       R"({"type":"image","source":{"type":"url","url":"https://x/i.png"}}]}])"},
      {R"([{"role": "assistant", "content": [{"type": "output_text", "text": "hi"}]}, {"role": "user", "content": "q"}])",
       R"x([{"role":"user","content":[{"type":"text","text":"(continuing the conversation)"}]},)x"
       R"({"role":"assistant","content":[{"type":"text","text":"hi"}]},{"role":"user","content":[{"type":"text","text":"q"}]}])"},
      {R"([{"role": "tool", "content": [{"type": "text", "text": "skipped"}, {"type": "refusal", "refusal": "no"},
            {"type": "input_file", "file_url": "https://x/a.pdf"}, {"type": "input_image", "image_url": "x"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"no"},{"type":"document","source":{"type":"url","url":"https://x/a.pdf"}}]}])"},
      {R"([{"type": "input_file", "file_url": "https://x/a.pdf"}, {"type": "input_text", "text": " t "}, {"type": "compaction_trigger"}])",
       R"([{"role":"user","content":[{"type":"text","text":" t "},{"type":"text","text":"You are performing a CONTEXT )"
       R"(CHECKPOINT COMPACTION. Create a handoff summary for another LLM that will resume the task.\n\nInclude:\n- )"
       R"(Current progress and key decisions made\n- Important context, constraints, or user preferences\n- What )"
       R"(remains to be done (clear next steps)\n- Any critical data, examples, or references needed to continue\n\n)"
       R"(Be concise, structured, and focused on helping the next LLM seamlessly continue the work.\n"}]}])"},
  };
  for (const auto& r : rows) EXPECT_EQ(messages_of(r.input), r.expected) << r.input;
}

// An assistant turn survives only when each of its calls has exactly one answer, and a result
// survives only with its call. Removal happens after grouping, so in the second row the two user
// turns stay separate. In the last rows, custom input is wrapped as {"input": ...} and the error
// marker part sets is_error. Tool search output is sent as its own JSON text with sorted keys, and
// the empty Read pages are removed.
TEST(ConvertRequest, ToolPairRepair) {
  struct Row {
    const char* input;
    const char* expected;
  } rows[] = {
      // call and answer
      {R"([{"role": "user", "content": "go"}, {"role": "assistant", "content": "ok"},
           {"type": "function_call", "call_id": "a", "name": "shell", "arguments": "{\"c\":1}"},
           {"type": "function_call_output", "call_id": "a", "output": "done"}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":[{"type":"text","text":"ok"},)"
       R"({"type":"tool_use","id":"a","name":"shell","input":{"c":1}}]},{"role":"user","content":[{"type":"tool_result",)"
       R"("tool_use_id":"a","content":"done"}]}])"},
      // unanswered call: the whole assistant turn goes
      {R"([{"role": "user", "content": "go"}, {"role": "assistant", "content": "ok"},
           {"type": "function_call", "call_id": "a", "name": "shell", "arguments": ""}, {"role": "user", "content": "next"}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"user","content":[{"type":"text","text":"next"}]}])"},
      // one of two answered: assistant dropped, answer loses its result and vanishes
      {R"([{"role": "user", "content": "go"},
           {"type": "function_call", "call_id": "a", "name": "x", "arguments": ""},
           {"type": "function_call", "call_id": "b", "name": "x", "arguments": ""},
           {"type": "function_call_output", "call_id": "a", "output": "1"}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]}])"},
      // the result goes in front of the user text that came between
      {R"([{"role": "user", "content": "go"},
           {"type": "function_call", "call_id": "a", "name": "x", "arguments": ""},
           {"role": "user", "content": "also"},
           {"type": "function_call_output", "call_id": "a", "output": "1"}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":[{"type":"tool_use",)"
       R"("id":"a","name":"x","input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"1"},)"
       R"({"type":"text","text":"also"}]}])"},
      // duplicate call ids
      {R"([{"role": "user", "content": "go"},
           {"type": "function_call", "call_id": "a", "name": "x", "arguments": ""},
           {"type": "function_call", "call_id": "a", "name": "x", "arguments": ""},
           {"type": "function_call_output", "call_id": "a", "output": "1"},
           {"type": "function_call_output", "call_id": "a", "output": "2"}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]}])"},
      // a stray result is removed, incomplete calls are skipped, "id" stands in for "call_id"
      {R"([{"type": "function_call_output", "call_id": "z", "output": "stray"}, {"role": "user", "content": "go"},
           {"type": "function_call", "call_id": "q", "status": "incomplete", "name": "x", "arguments": "{bad"},
           {"type": "custom_tool_call", "id": "k", "name": "apply_patch", "input": "*** Begin"},
           {"type": "custom_tool_call_output", "call_id": "k", "output": [{"type": "input_text", "text": "applied"},
             {"type": "input_text", "text": "[quill-mux:tool-result-error]"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":[{"type":"tool_use",)"
       R"("id":"k","name":"apply_patch","input":{"input":"*** Begin"}}]},{"role":"user","content":[{"type":"tool_result",)"
       R"("tool_use_id":"k","content":[{"type":"text","text":"applied"}],"is_error":true}]}])"},
      // tool search call and output, output missing, marker string not recognised
      {R"([{"role": "user", "content": "go"},
           {"type": "tool_search_call", "call_id": "s", "arguments": "q"},
           {"type": "function_call", "call_id": "f", "name": "Read", "arguments": "{\"pages\":\"\",\"file\":\"a\"}"},
           {"type": "tool_search_output", "call_id": "s", "tools": []},
           {"type": "function_call_output", "call_id": "f", "output": "[quill-mux:tool-result-error]"}])",
       R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":[{"type":"tool_use",)"
       R"("id":"s","name":"tool_search","input":{}},{"type":"tool_use","id":"f","name":"Read","input":{"file":"a"}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"s","content":"{\"call_id\":\"s\",\"tools\":[],)"
       R"(\"type\":\"tool_search_output\"}"},{"type":"tool_result","tool_use_id":"f","content":"[quill-mux:tool-result-error]"}]}])"},
  };
  for (const auto& r : rows) EXPECT_EQ(messages_of(r.input), r.expected) << r.input;
}

// Each row is the output of an answered call, and the test reads the tool_result in the third
// message. Scalars and objects become JSON text, with object keys sorted. Arrays map part by part:
// unknown parts and the bad image stay as JSON text, an empty text stays, and a numeric input_text
// is left out. A single media object gets a fixed note before the native image.
TEST(ConvertRequest, ToolOutputValues) {
  struct Row {
    const char* output;
    const char* expected_content;
  } rows[] = {
      {"12", R"("12")"},
      {"null", R"("null")"},
      {R"({"b": 1, "a": 2})", R"("{\"a\":2,\"b\":1}")"},
      {R"([{"type": "output_text", "text": ""}, {"type": "input_image", "image_url": "bad"},
           {"type": "input_file", "file_url": "https://x/f"}, {"x": 1}, {"type": "input_text", "text": 4}])",
       R"([{"type":"text","text":""},{"type":"text","text":"{\"image_url\":\"bad\",\"type\":\"input_image\"}"},)"
       R"({"type":"document","source":{"type":"url","url":"https://x/f"}},{"type":"text","text":"{\"x\":1}"}])"},
      {R"({"type": "input_image", "image_url": "https://x/s.png"})",
       R"([{"type":"text","text":"[quill-mux: tool result media attached as native media]"},)"
       R"({"type":"image","source":{"type":"url","url":"https://x/s.png"}}])"},
  };
  for (const auto& r : rows) {
    std::string input = std::string(R"([{"role": "user", "content": "go"},
        {"type": "function_call", "call_id": "a", "name": "x", "arguments": ""},
        {"type": "function_call_output", "call_id": "a", "output": )") +
                        r.output + "}]";
    auto out = convert_responses_request(j(R"({"input": )" + input + "}"));
    ASSERT_TRUE(out.ok()) << r.output;
    EXPECT_EQ(compact(out.value().at("messages").at(2).at("content").at(0).at("content")),
              r.expected_content)
        << r.output;
  }
}

// Array arguments and non-JSON text give different errors, and both name the call's own name
// without its namespace. The parser's message follows the second error, so it is checked only by
// prefix and length. Blank arguments count as an empty object, and the namespaced name is joined
// as fs__Edit.
TEST(ConvertRequest, FunctionCallArgumentErrors) {
  std::string prefix =
      R"({"input": [{"role": "user", "content": "go"}, {"type": "function_call", "call_id": "a", "name": "Edit", "namespace": "fs", "arguments": )";
  EXPECT_EQ(convert(prefix + R"("[1, 2]"}]})"),
            "error: Function call arguments for 'Edit' must be a JSON object");
  std::string bad = convert(prefix + R"("{\"a\": "}]})");
  EXPECT_TRUE(bad.starts_with("error: Invalid function_call arguments for 'Edit': ")) << bad;
  EXPECT_GT(bad.size(), std::string("error: Invalid function_call arguments for 'Edit': ").size());
  std::string answered =
      R"(" \t "}, {"type": "function_call_output", "call_id": "a", "output": "o"}]})";
  EXPECT_NE(convert(prefix + answered).find(R"("name":"fs__Edit","input":{})"), std::string::npos);
}

// Reasoning items holding a valid marker become thinking blocks, in order, at the front of the
// next assistant turn. A summary member is ignored. A bad payload after the marker prefix and
// content without the prefix are both skipped without error.
TEST(ConvertRequest, ThinkingReplayPlacement) {
  std::string one =
      *encode_thinking_marker(j(R"({"type":"thinking","thinking":"a","signature":"s1"})"));
  std::string two = *encode_thinking_marker(j(R"({"type":"redacted_thinking","data":"d2"})"));
  std::string input = R"([{"role": "user", "content": "go"},
      {"type": "reasoning", "encrypted_content": ")" +
                      one + R"("},
      {"type": "reasoning", "encrypted_content": ")" +
                      two + R"(", "summary": "ignored"},
      {"type": "reasoning", "encrypted_content": "quillmux-anthropic-thinking-v1:!!"},
      {"type": "reasoning", "encrypted_content": "gAAAAA-opaque"},
      {"role": "assistant", "content": "text"}])";
  EXPECT_EQ(
      messages_of(input),
      R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":[)"
      R"({"type":"thinking","thinking":"a","signature":"s1"},{"type":"redacted_thinking","data":"d2"},)"
      R"({"type":"text","text":"text"}]}])");
  // A reasoning item after an assistant message that starts with a thinking block is inserted
  // right after it, before the text.
  std::string after = R"([{"role": "user", "content": "go"},
      {"type": "reasoning", "encrypted_content": ")" +
                      one + R"("},
      {"role": "assistant", "content": "text"},
      {"type": "reasoning", "encrypted_content": ")" +
                      two + R"("}])";
  EXPECT_EQ(
      messages_of(after),
      R"([{"role":"user","content":[{"type":"text","text":"go"}]},{"role":"assistant","content":[)"
      R"({"type":"thinking","thinking":"a","signature":"s1"},{"type":"redacted_thinking","data":"d2"},)"
      R"({"type":"text","text":"text"}]}])");
}

// Content made of the compaction prefix and base64url text that decodes to valid UTF-8 becomes the
// introduced summary. Invalid UTF-8 and unprefixed content each become the fixed placeholder, and
// empty content adds no part.
TEST(ConvertRequest, CompactionSummaries) {
  std::string good = "quillmux-compaction-v1:" + base64url_encode("did X");
  std::string bad_utf8 = "quillmux-compaction-v1:" + base64url_encode("\xff\xfe");
  std::string input = R"([{"type": "compaction", "encrypted_content": ")" + good + R"("},
      {"type": "compaction_summary", "encrypted_content": ")" +
                      bad_utf8 + R"("},
      {"type": "context_compaction", "encrypted_content": "opaque"},
      {"type": "compaction", "encrypted_content": ""}])";
  auto out = messages_of(input);
  // The \\n is the JSON escape of the line feed between introduction and summary.
  EXPECT_NE(out.find("Here is the summary produced by the other language model, use the "
                     "information in this summary to assist with your own analysis:\\ndid X\""),
            std::string::npos)
      << out;
  std::string placeholder =
      "[earlier conversation was compacted; the summary is stored in a "
      "format this model cannot read]";
  // Pins the exact length, so a reworded placeholder fails here as well as in the searches.
  EXPECT_EQ(placeholder.size(), 94u);
  std::size_t first = out.find(placeholder);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find(placeholder, first + 1), std::string::npos);
  // One user turn holds the summary and two placeholders.
  EXPECT_EQ(json::parse(out).at(0).at("content").as_array().size(), 3u);
}

// The closing assistant turn loses trailing whitespace, including U+3000, and a text part left
// empty is dropped. When nothing remains, the whole turn goes.
TEST(ConvertRequest, FinalAssistantTextTrim) {
  EXPECT_EQ(
      messages_of(
          R"([{"role": "user", "content": "q"}, {"role": "assistant", "content": "answer  \n"}])"),
      R"([{"role":"user","content":[{"type":"text","text":"q"}]},{"role":"assistant","content":[{"type":"text","text":"answer"}]}])");
  EXPECT_EQ(
      messages_of(R"([{"role": "user", "content": "q"}, {"role": "assistant", "content": [
                {"type": "output_text", "text": "a "}, {"type": "output_text", "text": " \u3000"}]}])"),
      R"([{"role":"user","content":[{"type":"text","text":"q"}]},{"role":"assistant","content":[{"type":"text","text":"a"}]}])");
  EXPECT_EQ(messages_of(R"([{"role": "user", "content": "q"}, {"role": "assistant", "content": [
                {"type": "output_text", "text": " \u3000"}]}])"),
            R"([{"role":"user","content":[{"type":"text","text":"q"}]}])");
}

// The strings auto, none and required map to auto, none and any, and any other string or
// non-object gives auto. For objects, tool_search keeps its name and a function in a catalogue
// namespace becomes fs__read. An unknown function keeps its bare name and a missing name gives "".
// A custom tool ignores the namespace, and allowed_tools or an object without a type gives auto.
TEST(ConvertRequest, ToolChoiceTable) {
  auto ctx = build_tool_context(j(R"({"tools": [{"type": "namespace", "name": "fs", "tools": [
      {"type": "function", "name": "read"}]}, {"type": "custom", "name": "patch"}]})"));
  struct Row {
    const char* choice;
    const char* expected;
  } rows[] = {
      {R"("auto")", R"({"type":"auto"})"},
      {R"("none")", R"({"type":"none"})"},
      {R"("required")", R"({"type":"any"})"},
      {R"("whatever")", R"({"type":"auto"})"},
      {"null", R"({"type":"auto"})"},
      {"true", R"({"type":"auto"})"},
      {"3", R"({"type":"auto"})"},
      {"[]", R"({"type":"auto"})"},
      {R"({"type": "tool_search"})", R"({"type":"tool","name":"tool_search"})"},
      {R"({"type": "function", "name": "read", "namespace": "fs"})",
       R"({"type":"tool","name":"fs__read"})"},
      {R"({"type": "function", "name": "other"})", R"({"type":"tool","name":"other"})"},
      {R"({"type": "function"})", R"({"type":"tool","name":""})"},
      {R"({"type": "custom", "name": "patch", "namespace": "fs"})",
       R"({"type":"tool","name":"patch"})"},
      {R"({"type": "allowed_tools"})", R"({"type":"auto"})"},
      {R"({"name": "read"})", R"({"type":"auto"})"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(compact(map_tool_choice(j(r.choice), ctx)), r.expected) << r.choice;
}

TEST(ConvertRequest, ParallelToolCallsAndCompaction) {
  const std::string tools = R"("tools": [{"type": "function", "name": "shell"}])";
  // The switch goes on every choice that lets the model call tools, and never on none: the
  // Messages API refuses it there.
  const struct {
    const char* request;  // members before the tools
    const char* tool_choice;
  } rows[] = {
      {R"("parallel_tool_calls": false)", R"({"type":"auto","disable_parallel_tool_use":true})"},
      {R"("parallel_tool_calls": false, "tool_choice": "auto")",
       R"({"type":"auto","disable_parallel_tool_use":true})"},
      {R"("parallel_tool_calls": false, "tool_choice": "required")",
       R"({"type":"any","disable_parallel_tool_use":true})"},
      {R"("parallel_tool_calls": false, "tool_choice": {"type": "function", "name": "shell"})",
       R"({"type":"tool","name":"shell","disable_parallel_tool_use":true})"},
      {R"("parallel_tool_calls": false, "tool_choice": "none")", R"({"type":"none"})"},
      {R"("parallel_tool_calls": true, "tool_choice": "none")", R"({"type":"none"})"},
      {R"("parallel_tool_calls": true, "tool_choice": "auto")", R"({"type":"auto"})"},
  };
  // The choice is found as a substring, so each row also fixes the member order inside
  // tool_choice.
  for (const auto& r : rows) {
    auto out = convert(std::string("{") + r.request + ", " + tools + R"(, "input": "x"})");
    EXPECT_NE(out.find(std::string(R"("tool_choice":)") + r.tool_choice), std::string::npos)
        << r.request << "\n"
        << out;
  }
  // Without tools, no tool_choice is sent even when one was asked for.
  auto without_tools =
      convert(R"({"parallel_tool_calls": false, "tool_choice": "required", "input": "x"})");
  EXPECT_EQ(without_tools.find("tool_choice"), std::string::npos);
  // A compaction trigger removes tools and tool_choice, and the instruction text is still added.
  auto compaction =
      convert(R"({"tool_choice": "required", )" + tools +
              R"(, "input": [{"role": "user", "content": "x"}, {"type": "compaction_trigger"}]})");
  EXPECT_EQ(compaction.find("tools"), std::string::npos);
  EXPECT_EQ(compaction.find("tool_choice"), std::string::npos);
  EXPECT_NE(compaction.find("CONTEXT CHECKPOINT COMPACTION"), std::string::npos);
}

// Comparing raw storage pointers proves the result and its nested members live in the passed
// arena, not merely that they hold equal content.
TEST(ConvertRequest, ResultLivesInTheRequestArena) {
  auto sp = make_request_storage();
  auto r = convert_responses_request(j(R"({"input": [{"role": "user", "content": "x"}]})"),
                                     build_tool_context(json::value()), false, sp);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().storage().get(), sp.get());
  EXPECT_EQ(r.value().at("messages").storage().get(), sp.get());
}

// On the handler's road the body is given up: a tool's schema and description move from the body
// into the definition and on into the Messages tool, the same memory all along, so that a huge
// tool list is held once. Tools announced in "input" stay where they are: the input is
// converted after the catalogue.
TEST(ConvertRequest, HandlersRoadMovesToolSchemasWithoutCopies) {
  const std::string text = R"({"model": "claude-sonnet-4-5", "tools": [
    {"type": "function", "name": "read", "description": "Reads one file of the workspace.",
     "parameters": {"type": "object", "properties": {"path": {"type": "string"}},
                    "required": ["path"]}},
    {"type": "namespace", "name": "fs", "tools": [{"type": "function", "name": "list",
     "parameters": {"type": "object", "properties": {"dir": {"type": "string"}},
                    "required": ["dir"]}}]}],
    "input": [{"role": "user", "content": "hi"},
              {"type": "tool_search_output", "call_id": "ts_1", "tools": [
                {"type": "function", "name": "deploy",
                 "parameters": {"type": "object", "properties": {}}}]}]})";
  // The copying entry points on a separate parse give the reference output used at the end.
  json::value copy = j(text);
  ToolContext copy_ctx = build_tool_context(copy.get_object());
  auto copied = convert_responses_request(copy.get_object(), copy_ctx, false);
  ASSERT_TRUE(copied.ok());

  json::value body = j(text);
  json::object& given = body.get_object();
  // Addresses taken before the catalogue takes the body; equal addresses later mean the same
  // memory, not a copy.
  const std::string input_before = compact(given.at("input"));
  const auto* read_schema = given.at("tools").at(0).at("parameters").get_object().begin();
  const char* read_description = given.at("tools").at(0).at("description").get_string().data();
  const auto* list_schema =
      given.at("tools").at(1).at("tools").at(0).at("parameters").get_object().begin();

  // Taking leaves null where a top-level tool was, while input is left exactly as it was.
  ToolContext ctx = build_tool_context_taking(given);
  ASSERT_EQ(ctx.tools.size(), 3u);
  const json::value& read = ctx.tools[0].at("function");
  EXPECT_EQ(read.at("parameters").get_object().begin(), read_schema);
  EXPECT_EQ(read.at("description").get_string().data(), read_description);
  EXPECT_EQ(ctx.tools[1].at("function").at("parameters").get_object().begin(), list_schema);
  EXPECT_TRUE(given.at("tools").at(0).is_null());
  EXPECT_EQ(compact(given.at("input")), input_before);

  // After the move, the schema and description memory reaches the Messages tools as input_schema,
  // as the address checks show.
  auto converted = convert_responses_request(std::move(given), ctx, false);
  ASSERT_TRUE(converted.ok());
  const json::array& tools = converted.value().at("tools").get_array();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].at("input_schema").get_object().begin(), read_schema);
  EXPECT_EQ(tools[0].at("description").get_string().data(), read_description);
  EXPECT_EQ(tools[1].at("input_schema").get_object().begin(), list_schema);
  // Only the names serve the answer: the definitions are gone with the conversion.
  EXPECT_TRUE(ctx.tools.empty());
  // Both roads must give identical bytes.
  EXPECT_EQ(compact(converted.value()), compact(copied.value()));
}

}  // namespace
}  // namespace qiro::bridge
