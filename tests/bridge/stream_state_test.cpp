// Conversion of single upstream events and the end of a reply.

#include "bridge/stream/stream_state.h"
#include "bridge/convert/tool_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qiro::bridge {
namespace {

// One decoded output frame: the event name and the parsed data object.
struct Frame {
  std::string name;
  json::object payload;
};

// Splits frames back into name and payload, checking the frame shape on the way.
std::vector<Frame> parse_frames(const SseFrames& frames) {
  std::vector<Frame> out;
  for (const auto& f : frames) {
    EXPECT_TRUE(f.starts_with("event: ")) << f;
    EXPECT_TRUE(f.ends_with("\n\n")) << f;
    std::size_t nl = f.find('\n');
    // "event: " is 7 bytes, so the name runs from offset 7 to the first newline.
    std::string name = f.substr(7, nl - 7);
    EXPECT_EQ(f.compare(nl + 1, 6, "data: "), 0) << f;
    // Data starts after "\n" plus "data: " (nl + 7), and its length leaves out the closing "\n\n".
    // For "event: x\ndata: null\n\n", nl is 8, so the data is 4 bytes at offset 15.
    auto v = parse_json(std::string_view(f).substr(nl + 7, f.size() - nl - 9));
    EXPECT_TRUE(v && v->is_object()) << f;
    // A frame that fails to parse is already recorded as a failure above and is skipped, so the
    // at() calls below never run on a non-object.
    if (!v || !v->is_object()) continue;
    EXPECT_EQ(v->as_object().at("type").as_string(), name);
    out.push_back({name, v->as_object()});
  }
  return out;
}

std::vector<std::string> names(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.name);
  return out;
}

// Random source that yields all zero bytes, so generated ids such as the compaction item id are
// the same on every run.
void zero_random(unsigned char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = 0;
}

// Builds the ToolContext from a request body. The tools declared here decide whether a tool_use
// becomes a function or custom call.
ToolContext context_for(std::string_view request) {
  auto body = parse_json(request);
  EXPECT_TRUE(body.has_value());
  return build_tool_context(*body);
}

// Feeds data-only events (each a JSON text) and collects the frames.
struct Feeder {
  // State persists across feed calls, while each call returns only the frames that call produced.
  explicit Feeder(ToolContext ctx = {}) : state(std::move(ctx), zero_random) {}
  std::vector<Frame> feed(const std::vector<std::string>& events) {
    SseFrames out;
    // Events carry only a data line with no event line, so the converter must take the event kind
    // from the JSON "type".
    for (const auto& e : events) handle_anthropic_event(state, "data: " + e, out);
    return parse_frames(out);
  }
  StreamState state;
};

// Message id "msg_abc" leads to response id "resp_msg_abc" and item ids such as "msg_msg_abc_0".
const std::string kStart =
    R"({"type":"message_start","message":{"id":"msg_abc","model":"claude-x","usage":{"input_tokens":10}}})";

std::string block_start(int index, const std::string& block) {
  return R"({"type":"content_block_start","index":)" + std::to_string(index) +
         R"(,"content_block":)" + block + "}";
}
std::string block_delta(int index, const std::string& delta) {
  return R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":)" +
         delta + "}";
}
std::string block_stop(int index) {
  return R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}";
}
// reason is inserted as raw JSON, so callers pass a quoted string or the literal null.
std::string message_delta(const std::string& reason) {
  return R"({"type":"message_delta","delta":{"stop_reason":)" + reason + "}}";
}
const std::string kStop = R"({"type":"message_stop"})";

TEST(StreamEventParsing, EventTextRules) {
  StreamState state{ToolContext{}};
  SseFrames out;
  // Each of these returns false and adds no frame: a ping with no data, whitespace, broken JSON,
  // an object without "type", and comment, id and retry lines.
  EXPECT_FALSE(handle_anthropic_event(state, "event: ping", out));
  EXPECT_FALSE(handle_anthropic_event(state, "  \n ", out));
  EXPECT_FALSE(handle_anthropic_event(state, "event: message_start\ndata: {not json", out));
  EXPECT_FALSE(handle_anthropic_event(state, "data: {\"no\":\"type\"}", out));
  EXPECT_FALSE(handle_anthropic_event(state, ": comment\nid: 4\nretry: 10", out));
  EXPECT_TRUE(out.empty());

  // A JSON object split over two data lines parses; the JSON type wins over the event line.
  EXPECT_FALSE(handle_anthropic_event(
      state,
      "event: content_block_start\ndata: {\"type\":\"message_start\",\ndata: "
      "\"message\":{\"id\":\"resp_abc\"}}",
      out));
  // A message id already starting with "resp_" is used unchanged as the response id.
  EXPECT_EQ(state.response_id, "resp_abc");
  EXPECT_EQ(names(parse_frames(out)),
            (std::vector<std::string>{"response.created", "response.in_progress"}));

  // Without a JSON type the event line's name is used.
  out.clear();
  // The event name is trimmed of surrounding spaces, and data "{}" has no type, so message_stop is
  // used.
  EXPECT_FALSE(handle_anthropic_event(state, "event:  message_stop \ndata: {}", out));
  EXPECT_EQ(names(parse_frames(out)), (std::vector<std::string>{"response.completed"}));
}

TEST(StreamEventParsing, MessageStopUnderAnotherEventNameEndsTheReply) {
  Feeder f;
  f.feed({kStart});
  SseFrames out;
  // The JSON type message_stop wins over the event name message_delta, so the reply ends.
  handle_anthropic_event(f.state, "event: message_delta\ndata: {\"type\":\"message_stop\"}", out);
  EXPECT_EQ(names(parse_frames(out)), (std::vector<std::string>{"response.completed"}));
}

// The response id is "resp_" plus the message id unless that id already starts with "resp_". Bare
// "resp" becomes "resp_resp", and a non-string id falls back to "resp_quillmux". Text item ids are
// "msg_" plus the response id without "resp_", then "_" and the output index.
TEST(StreamIds, ResponseAndItemIds) {
  struct Case {
    std::string message_id_json;
    std::string response_id;
    std::string text_item_id;
  };
  const std::vector<Case> cases = {
      {R"("msg_abc")", "resp_msg_abc", "msg_msg_abc_0"},
      {R"("resp_abc")", "resp_abc", "msg_abc_0"},
      {R"("resp")", "resp_resp", "msg_resp_0"},
      {"42", "resp_quillmux", "msg_quillmux_0"},
  };
  for (const auto& c : cases) {
    Feeder f;
    auto frames = f.feed({R"({"type":"message_start","message":{"id":)" + c.message_id_json + "}}",
                          block_start(0, R"({"type":"text","text":""})")});
    EXPECT_EQ(f.state.response_id, c.response_id);
    // The frames are created, in_progress, output_item.added and content_part.added, so index 2
    // holds the added item.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].payload.at("item").at("id").as_string(), c.text_item_id);
  }
}

// A block arriving before message_start opens the reply first, with the fallback id and an empty
// model.
TEST(StreamIds, BlockStartBeforeMessageStartOpensTheReplyFirst) {
  Feeder f;
  auto frames = f.feed({block_start(0, R"({"type":"text","text":""})")});
  EXPECT_EQ(names(frames), (std::vector<std::string>{"response.created", "response.in_progress",
                                                     "response.output_item.added",
                                                     "response.content_part.added"}));
  EXPECT_EQ(frames[0].payload.at("response").at("id").as_string(), "resp_quillmux");
  EXPECT_EQ(frames[0].payload.at("response").at("model").as_string(), "");
  EXPECT_EQ(frames[2].payload.at("item").at("id").as_string(), "msg_quillmux_0");
}

// A thinking block becomes reasoning item "rs_" plus the full response id. server_tool_use adds no
// item and takes no output index, so the text block at index 2 gets output index 1. tool_use
// becomes "fc_" plus the tool id at output index 2.
TEST(StreamIds, OutputIndexesFollowRecognisedBlocksOnly) {
  Feeder f;
  auto frames =
      f.feed({kStart, block_start(0, R"({"type":"thinking","thinking":""})"),
              block_start(1, R"({"type":"server_tool_use","id":"srv","name":"web"})"),
              block_start(2, R"({"type":"text","text":""})"),
              block_start(3, R"({"type":"tool_use","id":"toolu_1","name":"shell","input":{}})")});
  std::vector<std::pair<std::string, std::uint64_t>> added;
  for (const auto& fr : frames) {
    if (fr.name == "response.output_item.added") {
      added.emplace_back(std::string(fr.payload.at("item").at("id").as_string()),
                         fr.payload.at("output_index").to_number<std::uint64_t>());
    }
  }
  EXPECT_EQ(added, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"rs_resp_msg_abc_0", 0}, {"msg_msg_abc_1", 1}, {"fc_toolu_1", 2}}));
}

TEST(StreamDeltas, IgnoredWhenBlockOrDeltaIsUnusable) {
  Feeder f;
  f.feed({kStart, block_start(0, R"({"type":"text","text":""})")});
  // Every event here produces nothing: an unknown index 5, a negative index, a delta missing, a
  // citations_delta, a content_block that is a string and a block type that is a number.
  auto frames = f.feed(
      {block_delta(5, R"({"type":"text_delta","text":"x"})"),
       R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"x"}})",
       R"({"type":"content_block_delta","index":0})",
       block_delta(0, R"({"type":"citations_delta"})"), block_start(1, R"("text")"),
       block_start(2, R"({"type":7})")});
  EXPECT_TRUE(frames.empty());
}

// Read is not declared and apply_patch is a custom tool, so neither sends argument deltas. Only
// the declared function shell does, and its partial "{" is forwarded without being parsed.
TEST(StreamDeltas, ArgumentDeltasOnlyForFunctionTools) {
  Feeder f(context_for(
      R"({"tools":[{"type":"custom","name":"apply_patch"},{"type":"function","name":"shell"}]})"));
  f.feed({kStart, block_start(0, R"({"type":"tool_use","id":"a","name":"Read"})"),
          block_start(1, R"({"type":"tool_use","id":"b","name":"apply_patch"})"),
          block_start(2, R"({"type":"tool_use","id":"c","name":"shell"})")});
  auto frames = f.feed({block_delta(0, R"({"type":"input_json_delta","partial_json":"{}"})"),
                        block_delta(1, R"({"type":"input_json_delta","partial_json":"{}"})"),
                        block_delta(2, R"({"type":"input_json_delta","partial_json":"{"})")});
  ASSERT_EQ(names(frames), (std::vector<std::string>{"response.function_call_arguments.delta"}));
  EXPECT_EQ(frames[0].payload.at("item_id").as_string(), "fc_c");
  // Custom tool items take the "ctc_" prefix with the tool id.
  EXPECT_EQ(f.state.blocks.at(1).item_id, "ctc_b");
}

// input_tokens is the sum of input, cache read and cache creation tokens: 10+5=15, then total
// 15+3=18. thinking_tokens becomes reasoning_tokens. input_tokens_details appears only when a
// cache field is present, and cache_creation_input_tokens is also copied through. Negative or
// fractional counts become 0. At the uint64 maximum the total stays at the maximum instead of
// wrapping.
TEST(StreamUsage, MapUsageTable) {
  struct Case {
    std::string usage;
    std::string mapped;
  };
  const std::vector<Case> cases = {
      {R"({"input_tokens":10,"cache_read_input_tokens":5,"output_tokens":3})",
       R"({"input_tokens":15,"output_tokens":3,"total_tokens":18,"output_tokens_details":{"reasoning_tokens":0},"input_tokens_details":{"cached_tokens":5,"cache_write_tokens":0}})"},
      {R"({"input_tokens":1,"cache_creation_input_tokens":2,"output_tokens":3,"output_tokens_details":{"thinking_tokens":2}})",
       R"({"input_tokens":3,"output_tokens":3,"total_tokens":6,"output_tokens_details":{"reasoning_tokens":2},"input_tokens_details":{"cached_tokens":0,"cache_write_tokens":2},"cache_creation_input_tokens":2})"},
      {R"({"input_tokens":-4,"output_tokens":2.5})",
       R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"output_tokens_details":{"reasoning_tokens":0}})"},
      {R"({"input_tokens":18446744073709551615,"output_tokens":5})",
       R"({"input_tokens":18446744073709551615,"output_tokens":5,"total_tokens":18446744073709551615,"output_tokens_details":{"reasoning_tokens":0}})"},
  };
  for (const auto& c : cases) {
    auto usage = parse_json(c.usage);
    EXPECT_EQ(to_json(map_usage(&usage->as_object())), c.mapped) << c.usage;
  }
  EXPECT_EQ(
      to_json(map_usage(nullptr)),
      R"({"input_tokens":0,"output_tokens":0,"total_tokens":0,"output_tokens_details":{"reasoning_tokens":0}})");
}

// A later usage overwrites values key by key while keys keep their first-seen order. A null value
// is skipped, so input_tokens stays 10, and new keys such as cache_read_input_tokens are appended.
TEST(StreamUsage, MergeKeepsPlacesAndSkipsNull) {
  Feeder f;
  f.feed(
      {R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
       R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7,"input_tokens":null,"cache_read_input_tokens":2}})"});
  EXPECT_EQ(to_json(f.state.usage),
            R"({"input_tokens":10,"output_tokens":7,"cache_read_input_tokens":2})");
}

// A null stop_reason in a later delta leaves the earlier one in place.
TEST(StreamStopReason, NullKeepsTheEarlierOne) {
  Feeder f;
  f.feed({kStart, message_delta(R"("max_tokens")"), message_delta("null")});
  EXPECT_EQ(f.state.stop_reason.value_or(""), "max_tokens");
}

// An error object with type and message maps to both. A string error becomes the message. An
// object without a message is serialised into the message. An empty type is left out.
TEST(StreamErrors, ErrorEventShapes) {
  struct Case {
    std::string event;
    std::string error_json;
  };
  const std::vector<Case> cases = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       R"({"message":"Overloaded","type":"overloaded_error"})"},
      {R"({"type":"error","error":"plain text"})", R"({"message":"plain text"})"},
      {R"({"type":"error","error":{"code":5}})", R"({"message":"{\"code\":5}"})"},
      {R"({"type":"error","error":{"type":"","message":"m"}})", R"({"message":"m"})"},
  };
  for (const auto& c : cases) {
    Feeder f;
    f.feed({kStart});
    SseFrames out;
    // Unlike the events in EventTextRules, an error event returns true.
    EXPECT_TRUE(handle_anthropic_event(f.state, "data: " + c.event, out));
    auto frames = parse_frames(out);
    ASSERT_EQ(names(frames), (std::vector<std::string>{"response.failed"}));
    EXPECT_EQ(to_json(frames[0].payload.at("response").at("error")), c.error_json);
    EXPECT_EQ(frames[0].payload.at("response").at("status").as_string(), "failed");
  }
}

// A failure before message_start emits only response.failed, and the later message_start adds no
// frames.
TEST(StreamErrors, FailureBeforeMessageStartIsTheOnlyFrame) {
  Feeder f;
  auto frames = f.feed({R"({"type":"error","error":{"message":"x"}})", kStart});
  EXPECT_EQ(names(frames), (std::vector<std::string>{"response.failed"}));
}

// Blocks 3 and 1 open in that order, so block 3 gets output index 0. message_stop closes blocks by
// block index ("one" before "three"), yet the final output is sorted by output index, so "three"
// comes first.
TEST(StreamEnd, MessageStopClosesOpenBlocksInIndexOrder) {
  Feeder f;
  auto frames = f.feed({kStart, block_start(3, R"({"type":"text","text":"three"})"),
                        block_start(1, R"({"type":"text","text":"one"})"), kStop, kStop,
                        block_start(4, R"({"type":"text","text":""})")});
  std::vector<std::string> done;
  for (const auto& fr : frames) {
    if (fr.name == "response.output_text.done")
      done.emplace_back(fr.payload.at("text").as_string());
  }
  EXPECT_EQ(done, (std::vector<std::string>{"one", "three"}));
  // Nothing follows the final frame: not the second message_stop, not a later block.
  EXPECT_EQ(frames.back().name, "response.completed");
  const auto& output = frames.back().payload.at("response").at("output").as_array();
  ASSERT_EQ(output.size(), 2u);
  EXPECT_EQ(output[0].at("id").as_string(), "msg_msg_abc_0");  // sorted by output index
}

// Matching is case-sensitive here: "refusal" is incomplete with content_filter but "Refusal"
// completes. max_tokens and model_context_window_exceeded both map to max_output_tokens. Any other
// reason, or none, completes.
TEST(StreamEnd, StopReasonStatusTable) {
  struct Case {
    std::optional<std::string> reason;
    std::string status;
    std::optional<std::string> incomplete;
  };
  const std::vector<Case> cases = {
      {"max_tokens", "incomplete", "max_output_tokens"},
      {"model_context_window_exceeded", "incomplete", "max_output_tokens"},
      {"refusal", "incomplete", "content_filter"},
      {"Refusal", "completed", std::nullopt},
      {"end_turn", "completed", std::nullopt},
      {std::nullopt, "completed", std::nullopt},
  };
  for (const auto& c : cases) {
    StopStatus s = stop_reason_status(c.reason);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.reason ? std::optional<std::string>(std::string(*s.reason)) : std::nullopt,
              c.incomplete);
    Feeder f;
    f.feed({kStart});
    // The delta is sent only when a reason exists, so the nullopt case reaches message_stop with
    // no stop reason.
    if (c.reason) f.feed({message_delta("\"" + *c.reason + "\"")});
    auto frames = f.feed({kStop});
    const auto& response = frames.back().payload.at("response").as_object();
    EXPECT_EQ(response.at("status").as_string(), c.status);
    EXPECT_EQ(response.contains("incomplete_details"), c.incomplete.has_value());
    if (c.incomplete) {
      EXPECT_EQ(response.at("incomplete_details").at("reason").as_string(), *c.incomplete);
    }
  }
}

// With no non-whitespace pieces the start input is used. Otherwise the pieces are joined and
// parsed. For shell, valid JSON is written compactly with sorted keys, and invalid JSON is kept
// raw. For Read, key order stays and an empty "pages" string is dropped while "3" is kept.
TEST(StreamEnd, ToolArgumentsNormalisation) {
  struct Case {
    std::string name;
    std::string start_input;
    std::vector<std::string> pieces;
    std::string arguments;
  };
  const std::vector<Case> cases = {
      {"shell", R"({"b":1,"a":2})", {}, R"({"a":2,"b":1})"},
      {"shell", "{}", {"  ", "\n"}, "{}"},
      {"shell", "{}", {R"({"z": 1, )", R"("a": [1, 2]})"}, R"({"a":[1,2],"z":1})"},
      {"shell", "{}", {R"({"broken": )"}, R"({"broken": )"},
      {"Read", "{}", {R"({"z":1,"pages":"","a":2})"}, R"({"z":1,"a":2})"},
      {"Read", "{}", {R"({"z":1,"pages":"3"})"}, R"({"z":1,"pages":"3"})"},
  };
  for (const auto& c : cases) {
    Feeder f;
    f.feed({kStart, block_start(0, R"({"type":"tool_use","id":"t1","name":")" + c.name +
                                       R"(","input":)" + c.start_input + "}")});
    for (const auto& p : c.pieces) {
      // Each delta is built as a JSON object so quotes and newlines in the piece are escaped.
      json::object delta{{"type", "input_json_delta"}, {"partial_json", p}};
      f.feed({block_delta(0, to_json(delta))});
    }
    auto frames = f.feed({block_stop(0)});
    const Frame& item_done = frames.back();
    ASSERT_EQ(item_done.name, "response.output_item.done");
    EXPECT_EQ(item_done.payload.at("item").at("arguments").as_string(), c.arguments) << c.name;
    EXPECT_EQ(item_done.payload.at("item").at("status").as_string(), "completed");
  }
}

// For a custom tool, the "input" string inside the streamed arguments becomes the tool input.
// Closing the block emits custom_tool_call_input.done before output_item.done.
TEST(StreamEnd, CustomToolEndsWithInputDone) {
  Feeder f(context_for(R"({"tools":[{"type":"custom","name":"apply_patch"}]})"));
  f.feed({kStart, block_start(0, R"({"type":"tool_use","id":"t9","name":"apply_patch"})"),
          block_delta(
              0, R"({"type":"input_json_delta","partial_json":"{\"input\":\"*** Begin\"}"})")});
  auto frames = f.feed({block_stop(0)});
  ASSERT_EQ(names(frames), (std::vector<std::string>{"response.custom_tool_call_input.done",
                                                     "response.output_item.done"}));
  EXPECT_EQ(frames[0].payload.at("input").as_string(), "*** Begin");
  EXPECT_EQ(frames[1].payload.at("item").at("type").as_string(), "custom_tool_call");
}

// The thinking text is the start text plus every delta, 1 + 100 bytes. A later signature_delta
// replaces the earlier one, so the stored block ends with "sig2", and a signed block gives the
// item encrypted_content.
TEST(StreamEnd, SignedThinkingCarriesTheWholeBlock) {
  Feeder f;
  f.feed({kStart, block_start(0, R"({"type":"thinking","thinking":"a","signature":""})")});
  for (int i = 0; i < 100; ++i) {
    f.feed({block_delta(0, R"({"type":"thinking_delta","thinking":"b"})")});
  }
  f.feed({block_delta(0, R"({"type":"signature_delta","signature":"sig1"})"),
          block_delta(0, R"({"type":"signature_delta","signature":"sig2"})")});
  auto frames = f.feed({block_stop(0)});
  ASSERT_EQ(names(frames), (std::vector<std::string>{"response.reasoning_summary_text.done",
                                                     "response.reasoning_summary_part.done",
                                                     "response.output_item.done"}));
  const std::string thinking = "a" + std::string(100, 'b');
  EXPECT_EQ(frames[0].payload.at("text").as_string(), thinking);
  EXPECT_EQ(to_json(f.state.blocks.at(0).block),
            R"({"type":"thinking","thinking":")" + thinking + R"(","signature":"sig2"})");
  EXPECT_TRUE(frames[2].payload.at("item").as_object().contains("encrypted_content"));
}

// The unsigned thinking block still gets its summary done events with text "hm". The redacted
// block gets only added and done. Neither enters the final output, which is empty.
TEST(StreamEnd, UnsignedThinkingStillGetsItsDoneEventsButNoOutput) {
  Feeder f;
  auto frames =
      f.feed({kStart, block_start(0, R"({"type":"thinking","thinking":""})"),
              block_delta(0, R"({"type":"thinking_delta","thinking":"hm"})"), block_stop(0),
              block_start(1, R"({"type":"redacted_thinking"})"), block_stop(1), kStop});
  std::vector<std::string> expected = {"response.created",
                                       "response.in_progress",
                                       "response.output_item.added",
                                       "response.reasoning_summary_part.added",
                                       "response.reasoning_summary_text.delta",
                                       "response.reasoning_summary_text.done",
                                       "response.reasoning_summary_part.done",
                                       "response.output_item.done",
                                       "response.output_item.added",
                                       "response.output_item.done",
                                       "response.completed"};
  EXPECT_EQ(names(frames), expected);
  EXPECT_EQ(
      to_json(frames[7].payload.at("item")),
      R"({"id":"rs_resp_msg_abc_0","type":"reasoning","summary":[{"type":"summary_text","text":"hm"}]})");
  EXPECT_TRUE(frames.back().payload.at("response").at("output").as_array().empty());
}

// A compaction_trigger input item makes the turn a compaction.
const std::string kCompactionRequest = R"({"input":[{"type":"compaction_trigger"}]})";

// Each text block is trimmed and the non-empty ones are joined with a blank line, while the
// whitespace-only block is dropped. The three text blocks hold output indexes 0 to 2, so the
// compaction item is index 3 and sits just before the final frame. The zero random bytes give an
// id whose only non-zero digits are the version 4 and variant 8.
TEST(StreamCompaction, SummaryBecomesTheCompactionItem) {
  Feeder f(context_for(kCompactionRequest));
  auto frames = f.feed({kStart, block_start(0, R"({"type":"text","text":"  first "})"),
                        block_stop(0), block_start(1, R"({"type":"text","text":"second"})"),
                        block_stop(1), block_start(2, R"({"type":"text","text":"  "})"), kStop});
  const Frame& item_done = frames[frames.size() - 2];
  ASSERT_EQ(item_done.name, "response.output_item.done");
  EXPECT_EQ(item_done.payload.at("output_index").as_int64(), 3);
  // base64url("first\n\nsecond") without fill
  EXPECT_EQ(
      to_json(item_done.payload.at("item")),
      R"({"type":"compaction","id":"cmp_00000000000040008000000000000000","encrypted_content":"quillmux-compaction-v1:Zmlyc3QKCnNlY29uZA"})");
  const auto& response = frames.back().payload.at("response").as_object();
  EXPECT_EQ(frames.back().name, "response.completed");
  EXPECT_EQ(response.at("output").as_array().size(), 4u);
  EXPECT_EQ(response.at("output").as_array().back().at("type").as_string(), "compaction");
}

// Unlike stop_reason_status, compaction reasons are trimmed and compared without case. MAX_TOKENS
// and length map to max_output_tokens, sensitive to content_filter and pause_turn to itself. Other
// reasons complete.
TEST(StreamCompaction, StopReasonOutcomes) {
  struct Case {
    std::string reason;
    std::string final_name;
    std::string incomplete_reason;
  };
  const std::vector<Case> cases = {
      {"MAX_TOKENS", "response.incomplete", "max_output_tokens"},
      {"length", "response.incomplete", "max_output_tokens"},
      {"sensitive", "response.incomplete", "content_filter"},
      {" pause_turn ", "response.incomplete", "pause_turn"},
      {"Stop_Sequence", "response.completed", ""},
      {"  ", "response.completed", ""},
  };
  for (const auto& c : cases) {
    Feeder f(context_for(kCompactionRequest));
    auto frames = f.feed({kStart, block_start(0, R"({"type":"text","text":"sum"})"), block_stop(0),
                          message_delta("\"" + c.reason + "\""), kStop});
    EXPECT_EQ(frames.back().name, c.final_name) << c.reason;
    const auto& response = frames.back().payload.at("response").as_object();
    if (!c.incomplete_reason.empty()) {
      EXPECT_EQ(response.at("status").as_string(), "incomplete");
      EXPECT_EQ(response.at("incomplete_details").at("reason").as_string(), c.incomplete_reason);
    }
  }
}

// A compaction turn with no summary text fails with a compaction_summary_empty error.
TEST(StreamCompaction, EmptySummaryFails) {
  Feeder f(context_for(kCompactionRequest));
  auto frames = f.feed({kStart, kStop});
  ASSERT_EQ(frames.back().name, "response.failed");
  EXPECT_EQ(
      to_json(frames.back().payload.at("response").at("error")),
      R"({"message":"Upstream returned no summary text for the compaction turn","type":"compaction_summary_empty"})");
}

TEST(StreamCompaction, ItemIdIsAVersion4Uuid) {
  // With all bytes 0xFF, the version nibble is forced to 4 and the variant digit becomes b. The id
  // is "cmp_" plus 32 hex digits with no dashes, 36 characters in all.
  auto item = build_compaction_item("x", [](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0xFF;
  });
  EXPECT_EQ(item.at("id").as_string(), "cmp_ffffffffffff4fffbfffffffffffffff");
  auto a = build_compaction_item("x", system_random_bytes());
  auto b = build_compaction_item("x", system_random_bytes());
  EXPECT_NE(a.at("id"), b.at("id"));
  EXPECT_EQ(a.at("id").as_string().size(), 36u);
}

// Whitespace-only text does not count as output, but a tool_use block does, even with an empty id.
TEST(StreamOutput, HasOutputChecks) {
  Feeder f;
  f.feed({kStart});
  EXPECT_FALSE(stream_has_output(f.state));
  f.feed({block_start(0, R"({"type":"text","text":" "})")});
  EXPECT_FALSE(stream_has_output(f.state));
  f.feed({block_start(1, R"({"type":"tool_use","id":"","name":"x"})")});
  EXPECT_TRUE(stream_has_output(f.state));
}

}  // namespace
}  // namespace qiro::bridge
